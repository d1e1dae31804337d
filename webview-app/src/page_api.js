// The page side of the layer's bridge: a page global with invoke, listen and
// unlisten. Put into the top frame of every page at document start, before
// the page's own scripts.
//
// A template: the layer writes the application's names for the page
// globals and the message handler, and then the invoke key, into the
// upper-case placeholders below before the script reaches a page.
//
// The invoke key below is the process's secret. Calls carry it in the name of
// the message handler they are posted to: the native side takes calls only
// on the handler named after the key, and drops whatever reaches the handler
// of the plain name. WebKit lists no handler names to a page, so a frame that
// has no key cannot reach the keyed handler at all. The key lives only in
// this closure, and the handler was taken before the page's scripts could
// replace anything, so the page's other scripts cannot read it back.
//
// Every call begins with the id of the document it comes from, which the
// layer's own script world made and registered with the native side
// together with the document's address. The native side judges the call by
// that address; a call without a registered id is refused.
(function() {
'use strict';
// Only the top frame gets the API; frames of other origins must not invoke.
if (window !== window.top) return;
if (Object.prototype.hasOwnProperty.call(window, '__API_GLOBAL__')) return;
const key = '__INVOKE_KEY__';
const keyedName = '__MESSAGE_HANDLER__' + ('_' + key);
const handlers = window.webkit && window.webkit.messageHandlers;
const channel = handlers && handlers[keyedName];
if (!channel) return;
const post = channel.postMessage.bind(channel);
const stringify = JSON.stringify;
const parse = JSON.parse;
const toBase64 = window.btoa.bind(window);
const fromCharCode = String.fromCharCode;
const isView = ArrayBuffer.isView;
const PromiseCtor = Promise;
const then = Promise.prototype.then;
const defineProperty = Object.defineProperty;
const freeze = Object.freeze;
const MapCtor = Map;
const mapGet = Map.prototype.get;
const mapSet = Map.prototype.set;
const mapDelete = Map.prototype.delete;
const call = Function.prototype.call;
const apply = Function.prototype.apply;
const TypeErrorCtor = TypeError;
const getPrototypeOf = Object.getPrototypeOf;
const ObjectPrototype = Object.prototype;
const objectKeys = Object.keys;
const isFiniteNumber = Number.isFinite;
const isWellFormed = String.prototype.isWellFormed;
const consoleError = console.error;
const addEventListener = EventTarget.prototype.addEventListener;
const removeEventListener = EventTarget.prototype.removeEventListener;
const dispatchEvent = EventTarget.prototype.dispatchEvent;
const EventCtor = Event;
const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
const idPattern = /^[0-9a-f]{32}$/;
const test = RegExp.prototype.test;

// What stands for the id while the document has none: it is never
// registered, so such a call is refused.
const NO_DOCUMENT = '--------------------------------';
let ownId = '';

// This document's id, asked of the layer's own world the first time it is
// needed: that world's script may run before or after this one.
function documentId() {
  if (ownId) return ownId;
  let id = '';
  const take = function(event) {
    const detail = call.call(detailOf, event);
    if (typeof detail === 'string' && call.call(test, idPattern, detail)) id = detail;
  };
  call.call(addEventListener, window, '__DOCUMENT_ANSWER__', take);
  try {
    call.call(dispatchEvent, window, new EventCtor('__DOCUMENT_REQUEST__'));
  } finally {
    call.call(removeEventListener, window, '__DOCUMENT_ANSWER__', take);
  }
  if (id === '') return NO_DOCUMENT;
  ownId = id;
  return ownId;
}

function bytesToBase64(value) {
  let bytes;
  if (value instanceof ArrayBuffer) {
    bytes = new Uint8Array(value);
  } else {
    bytes = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += call.call(apply, fromCharCode, null, bytes.subarray(i, i + step));
  }
  return toBase64(binary);
}

function wellFormed(text) {
  return typeof isWellFormed === 'function' && call.call(isWellFormed, text);
}

// Strings at least this long make a call travel flat.
const FLAT_STRING_LENGTH = 16384;

// Flat arguments, a plain object of strings, finite numbers, booleans and
// nulls with at least one long string, travel as they are:
// [document id, command, name, value, ...]. A large string such as an
// installer chunk then costs no JSON text on either side; small calls are
// cheaper as JSON text and go that way. The array is filled with
// defineProperty, so no setter that a page put on Array.prototype ever sees
// what it holds.
function flatMessage(command, args) {
  if (args === null || typeof args !== 'object' || getPrototypeOf(args) !== ObjectPrototype) return null;
  if ('toJSON' in args) return null;
  const names = objectKeys(args);
  const values = [];
  let large = false;
  for (let i = 0; i < names.length; i++) {
    const value = args[names[i]];
    const type = typeof value;
    defineProperty(values, i, {value: value, writable: true, enumerable: true, configurable: true});
    if (type === 'undefined') continue;
    if (!wellFormed(names[i])) return null;
    if (type === 'string') {
      if (!wellFormed(value)) return null;
      if (value.length >= FLAT_STRING_LENGTH) large = true;
    } else if (type === 'number') {
      if (!isFiniteNumber(value)) return null;
    } else if (type !== 'boolean' && value !== null) {
      return null;
    }
  }
  if (!large) return null;
  const message = [documentId(), command];
  let at = 2;
  for (let i = 0; i < names.length; i++) {
    if (values[i] === undefined) continue;
    defineProperty(message, at++, {value: names[i], writable: true, enumerable: true, configurable: true});
    defineProperty(message, at++, {value: values[i], writable: true, enumerable: true, configurable: true});
  }
  return message;
}

// Whether `args` is written as {} by JSON.stringify for certain: undefined,
// or a plain object with no own enumerable names and no toJSON to ask.
function hasNoArgs(args) {
  if (args === undefined) return true;
  return args !== null && typeof args === 'object' && getPrototypeOf(args) === ObjectPrototype &&
      !('toJSON' in args) && objectKeys(args).length === 0;
}

// A call as JSON text: the document's id, then the object with the command's
// name, whose other members `rest` writes and closes.
function callText(command, rest) {
  return documentId() + '{"cmd":' + stringify(command) + rest;
}

function messageFor(command, args) {
  if (typeof command !== 'string') {
    throw new TypeErrorCtor('invoke: the command name must be a string');
  }
  if (hasNoArgs(args)) return callWithoutArgs(command);
  if (args instanceof ArrayBuffer || isView(args)) {
    return callText(command, ',"bytes":"' + bytesToBase64(args) + '"}');
  }
  const flat = flatMessage(command, args);
  if (flat !== null) return flat;
  const text = stringify(args);
  if (text === '{}') return callWithoutArgs(command);
  return callText(command, ',"args":' + (text === undefined ? 'null' : text) + '}');
}

// The text of a call without arguments, made once per command: the engine
// sends a text it has sent before at less cost than a new one, and most
// calls without arguments are the same few commands over and over. The
// texts are kept only once the document's id is known, and only for so
// many commands.
const withoutArgs = new MapCtor();
const MAX_KEPT_TEXTS = 64;
let keptTexts = 0;
function callWithoutArgs(command) {
  const kept = call.call(mapGet, withoutArgs, command);
  if (kept !== undefined) return kept;
  const text = callText(command, ',"args":{}}');
  if (ownId && keptTexts < MAX_KEPT_TEXTS) {
    call.call(mapSet, withoutArgs, command, text);
    keptTexts++;
  }
  return text;
}

function errorText(error) {
  return String(error && error.message !== undefined ? error.message : error);
}

// A success that is null, a boolean or a number comes as that value;
// every other answer is "+" or "-" followed by the value as JSON text.
function settle(reply) {
  if (reply === null || typeof reply === 'boolean' || typeof reply === 'number') return reply;
  if (typeof reply !== 'string' || reply.length === 0) throw 'invoke: unreadable answer';
  let value;
  try {
    value = parse(reply.slice(1));
  } catch (e) {
    throw 'invoke: unreadable answer';
  }
  if (reply.charCodeAt(0) === 43) return value;
  throw value;
}

function refused(error) {
  throw errorText(error);
}

function invoke(command, args) {
  let sent;
  try {
    sent = post(messageFor(command, args));
  } catch (e) {
    return PromiseCtor.reject(errorText(e));
  }
  return call.call(then, sent, settle, refused);
}

// Listeners of this page, by id. The native side keeps which ids listen to
// which event, so that subscribing goes through the same admission as any
// other call.
const listeners = new MapCtor();
let nextId = 1;

function dispatch(event, ids, payload) {
  for (let i = 0; i < ids.length; i++) {
    const entry = call.call(mapGet, listeners, ids[i]);
    if (!entry || entry.event !== event) continue;
    try {
      entry.handler({event: event, id: ids[i], payload: payload});
    } catch (e) {
      call.call(consoleError, console, e);
    }
  }
}

function removeListener(event, id) {
  call.call(mapDelete, listeners, id);
  return invoke('plugin:event|unlisten', {event: event, id: id});
}

function listen(event, handler) {
  if (typeof event !== 'string' || typeof handler !== 'function') {
    return PromiseCtor.reject('listen: an event name and a handler function are required');
  }
  const id = nextId++;
  call.call(mapSet, listeners, id, {event: event, handler: handler});
  return call.call(
      then, invoke('plugin:event|listen', {event: event, handler: id}),
      function() {
        return function() {
          return removeListener(event, id);
        };
      },
      function(error) {
        call.call(mapDelete, listeners, id);
        throw error;
      });
}

// Removes listeners of `event`: the one with this id, or every one that
// runs this handler function.
function unlisten(event, idOrHandler) {
  const ids = [];
  listeners.forEach(function(entry, id) {
    if (entry.event === event && (id === idOrHandler || entry.handler === idOrHandler)) ids.push(id);
  });
  const pending = [];
  for (let i = 0; i < ids.length; i++) pending.push(removeListener(event, ids[i]));
  return PromiseCtor.all(pending).then(function() {
    return undefined;
  });
}

documentId();

defineProperty(
    window, '__EVENT_GLOBAL__', {value: dispatch, writable: false, configurable: false, enumerable: false});
defineProperty(window, '__API_GLOBAL__', {
  value: freeze({invoke: invoke, listen: listen, unlisten: unlisten}),
  writable: false,
  configurable: false,
  enumerable: false
});
})();
