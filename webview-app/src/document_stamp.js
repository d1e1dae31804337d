// The layer's own side of every top-level document, run in a script world of
// its own at document start. It tells the native side the address of the
// document it runs in, under an id made here, and hands that id to the page
// API when asked. The native side then judges each page call by the address
// registered under the id the call carries.
//
// Nothing of the page reaches this script: the page's scripts run in another
// world, with globals, prototypes and DOM wrappers of their own, and cannot
// see this world's message handler. What it reports is the document's own
// address, read through this world's wrapper of the document. A page that
// learns its own id can only make calls that are judged by its own address;
// the id of another document is 128 random bits it never sees.
//
// A template: the layer writes its names into the upper-case placeholders.
(function() {
'use strict';
if (window !== window.top) return;
const handlers = window.webkit && window.webkit.messageHandlers;
const channel = handlers && handlers.__DOCUMENT_HANDLER__;
if (!channel) return;

const bytes = new Uint8Array(16);
window.crypto.getRandomValues(bytes);
let id = '';
for (let i = 0; i < bytes.length; i++) id += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);

function report() {
  channel.postMessage([id, document.URL]);
}
report();
// A document brought back from the back/forward cache may have been
// forgotten by the native side meanwhile.
window.addEventListener('pageshow', function(event) {
  if (event.persisted) report();
});
window.addEventListener('__DOCUMENT_REQUEST__', function() {
  window.dispatchEvent(new CustomEvent('__DOCUMENT_ANSWER__', {detail: id}));
});
})();
