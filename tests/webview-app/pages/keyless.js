
const size = Number(new URLSearchParams(location.search).get('size'));
const big = 'k'.repeat(size);
await shell.invoke('peak_reset');
if (location.search.includes('engine')) {
  await window.webkit.messageHandlers.tovakProbe.postMessage(big);
} else {
  check(!(await settles(window.webkit.messageHandlers.tovakIpc.postMessage(big), 300)),
        'the keyless call was answered');
}
await shell.invoke('peak_report');
eq(await shell.invoke('echo', { after: true }), { after: true }, 'a call after it');
