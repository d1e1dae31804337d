
if (location.search === '?again') {
  // The held calls of the first document were let go with it.
  eq(await shell.invoke('echo', { again: true }), { again: true }, 'after a reload');
  return;
}
const raw = window.webkit.messageHandlers.tovakIpc;
const before = await shell.invoke('count');
const forged = [
  () => raw.postMessage('{"cmd":"count","args":{}}'),
  () => raw.postMessage('00000000000000000000000000000000{"cmd":"count","args":{}}'),
  () => raw.postMessage('__TOVAK_INVOKE_KEY__{"cmd":"count","args":{}}'),
  () => raw.postMessage({ cmd: 'count', args: {} }),
  () => raw.postMessage(''),
];
for (let i = 0; i < forged.length; i++) {
  check(!(await settles(forged[i](), 300)), 'forged call ' + i + ' was answered');
}
eq(await shell.invoke('count'), before + 1, 'forged calls had an effect');

// Calls go to a handler named after the key, and the page finds no name of
// a handler to try: the engine lists none, and answers none it was not given.
const listed = listedNames(window.webkit.messageHandlers);
check(!listed.some(n => /tovakIpc|[0-9a-f]{32}/.test(n)), 'the page lists a handler: ' + listed);
eq(typeof window.webkit.messageHandlers['tovakIpc_' + '0'.repeat(32)], 'undefined', 'a guessed handler');

// The key cannot be read back from the page's side.
check(Object.isFrozen(shell), 'the api object is not frozen');
window.__TOVAK_SHELL__ = null;
check(window.__TOVAK_SHELL__ === shell, 'the api can be replaced');
try { delete window.__TOVAK_SHELL__; } catch (e) {}
check(window.__TOVAK_SHELL__ === shell, 'the api can be deleted');
const sources = [shell.invoke, shell.listen, shell.unlisten, window.__TOVAK_SHELL_EVENT__].map(String).join('\n');
check(!/[0-9a-f]{32}/.test(sources), 'a function source shows the key');
check(!/[0-9a-f]{32}/.test(JSON.stringify(shell)), 'the api object shows the key');
// Replacing the page's JSON and Promise helpers does not expose the key.
let seen = '';
const realStringify = JSON.stringify;
JSON.stringify = function (v) { const s = realStringify.apply(JSON, arguments); seen += s; return s; };
String.prototype.concat = function () { seen += this; return ''; };
eq(await shell.invoke('echo', { x: 1 }), { x: 1 }, 'echo after replacing helpers');
JSON.stringify = realStringify;
check(!/[0-9a-f]{32}/.test(seen), 'a replaced helper saw the key');
location.search = '?again';
await new Promise(() => {});
