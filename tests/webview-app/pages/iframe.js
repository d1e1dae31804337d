
function frameMain() {
  const r = { api: typeof window.__TOVAK_SHELL__ };
  try { r.parentApi = typeof parent.__TOVAK_SHELL__.invoke; } catch (e) { r.parentApi = 'blocked'; }
  r.listed = listedNames(window.webkit.messageHandlers);
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tovakIpc;
  if (h) {
    h.postMessage('{"cmd":"count","args":{}}');
    h.postMessage({ cmd: 'count' });
  }
  parent.postMessage(r, '*');
}
const before = await shell.invoke('count');
const report = new Promise(resolve => window.addEventListener('message', e => resolve(e.data)));
const frame = document.createElement('iframe');
frame.sandbox = 'allow-scripts';
frame.srcdoc = '<script>' + listedNames.toString() + ';\n(' + frameMain.toString() + ')()<\/script>';
document.body.appendChild(frame);
const r = await report;
eq(r.api, 'undefined', 'the frame got the api');
eq(r.parentApi, 'blocked', 'the frame reached the top frame api');
check(!r.listed.some(n => /tovakIpc|[0-9a-f]{32}/.test(n)), 'the frame lists a handler: ' + r.listed);
await sleep(300);
eq(await shell.invoke('count'), before + 1, 'a call from the frame had an effect');
