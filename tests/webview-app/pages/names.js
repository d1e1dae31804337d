
check(Object.isFrozen(shell) && typeof shell.invoke === 'function', 'the api under the chosen global');
eq(typeof window.__TOVAK_SHELL__, 'undefined', 'the api under another global');
const handlers = window.webkit.messageHandlers;
check(!!handlers.acmeBridge && !handlers.tovakIpc, 'the chosen message handler alone');
eq(location.href, 'acme://localhost/index.html', 'local content on the chosen scheme');
eq((await fetch('/style.css')).status, 200, 'a local fetch on the chosen scheme');
eq(await shell.invoke('echo', { a: 1 }), { a: 1 }, 'a call');
eq((await shell.invoke('admission')).local, true, 'the chosen scheme is local content');
eq(await shell.invoke('plugin:app|acme_layer_version'), '1.0.0', 'the chosen version command');
eq(await outcome(shell.invoke('plugin:app|tovak_webview_version')),
   { err: 'Command plugin:app|tovak_webview_version not found' }, 'another version command');
const before = await shell.invoke('count');
check(!(await settles(handlers.acmeBridge.postMessage('ACME_KEY_GOES_HERE{"cmd":"count","args":{}}'), 300)),
      'the placeholder served as the key');
eq(await shell.invoke('count'), before + 1, 'the placeholder call had an effect');
const got = new Promise(resolve => shell.listen('ping', e => resolve(e.payload)));
await sleep(50);
await shell.invoke('plugin:event|emit', { event: 'ping', payload: { n: 1 } });
eq(await Promise.race([got, sleep(3000).then(() => 'none')]), { n: 1 },
   'an event through the chosen event global');
