// The shell's own init script. The web view runs it at document start, before
// any script of the page, behind one or two prefix lines that set
// window.__QX_PANEL_URL (and, in the main window, window.__QX_BOOT_LANG).
//
// Two independent parts, each behind its own install flag, sharing nothing:
//   1. the desktop bridge: answers the panels' speech messages with the
//      shell's speech commands;
//   2. the launcher guard: sends the top frame back to its own panel when it
//      has wandered to the launcher page of the platform's site.
//
// Nothing here may break a page: every step that can throw is caught and the
// step is skipped.

// ---------------------------------------------------------------------------
// 1. Desktop bridge
// ---------------------------------------------------------------------------
(function() {
'use strict';

try {
  if (window.__TOVAK_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__TOVAK_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__TOVAK_DESKTOP__ = true;
} catch (e) {
  return;
}

var PLATFORM_DOMAIN = '@PLATFORM_DOMAIN@';
var MAX_TEXT = 400;
var DEFAULT_LANG = 'fa-IR';
var DEFAULT_RATE = 1.0;
var TYPE_PREFIX = 'tovak.tts.';

var nativeTtsProbed = false;
var nativeTtsAvailable = false;

// The framework's page-side invoke is looked up at every call: the page may
// replace or remove it at any time. Missing or throwing counts as "no answer".
function invokeNative(command, args) {
  try {
    var shell = window.__TOVAK_SHELL__;
    if (!shell) return null;
    var invoke = shell.invoke;
    if (typeof invoke !== 'function') return null;
    var answer = invoke.call(shell, command, args);
    return answer === undefined ? null : answer;
  } catch (e) {
    return null;
  }
}

// The answer's `then`, or null when it is no promise (or asking throws).
function thenOf(answer) {
  try {
    if (answer === null || answer === undefined) return null;
    var then = answer.then;
    return typeof then === 'function' ? then : null;
  } catch (e) {
    return null;
  }
}

// Fire and forget: a failing speak or stop must not surface as an
// unhandled rejection in the page.
function invokeIgnoringAnswer(command, args) {
  var answer = invokeNative(command, args);
  var then = thenOf(answer);
  if (!then) return;
  try {
    then.call(answer, undefined, function() {});
  } catch (e) {
    // ignored
  }
}

// Answers a promise of true or false; asks the shell once per document.
function probeNativeTts() {
  if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
  nativeTtsProbed = true;
  var answer = invokeNative('tts_available', {});
  var then = thenOf(answer);
  if (!then) {
    nativeTtsAvailable = false;
    return Promise.resolve(false);
  }
  return new Promise(function(resolve) {
    try {
      then.call(
          answer,
          function(value) {
            nativeTtsAvailable = !!value;
            resolve(nativeTtsAvailable);
          },
          function() {
            nativeTtsAvailable = false;
            resolve(false);
          });
    } catch (e) {
      nativeTtsAvailable = false;
      resolve(false);
    }
  });
}

function ownOrigin() {
  try {
    if (typeof window.origin === 'string') return window.origin;
  } catch (e) {
    // fall through to the location
  }
  try {
    return String(window.location.origin);
  } catch (e) {
    return undefined;
  }
}

// Speech messages are accepted from this document's own origin, from the
// platform's domain and its subdomains, and from a local development host.
// Any other frame the page embeds could otherwise make the shell speak.
function isTrustedOrigin(origin) {
  if (typeof origin !== 'string') return false;
  if (origin === ownOrigin()) return true;
  var host;
  try {
    host = new URL(origin).hostname;
  } catch (e) {
    return false;
  }
  if (host === PLATFORM_DOMAIN) return true;
  var suffix = '.' + PLATFORM_DOMAIN;
  if (host.slice(-suffix.length) === suffix) return true;
  return host === 'localhost' || host === '127.0.0.1';
}

// The cut counts UTF-16 units, but never leaves half of a surrogate pair at
// the end: a lone surrogate cannot travel as JSON to the shell, and the
// whole text would then go unspoken.
function cutText(text) {
  var cut = text.slice(0, MAX_TEXT);
  if (cut.length === MAX_TEXT) {
    var last = cut.charCodeAt(MAX_TEXT - 1);
    if (last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, MAX_TEXT - 1);
  }
  return cut.trim();
}

function onSpeak(data) {
  var text = typeof data.text === 'string' ? cutText(data.text) : '';
  if (text === '') return;
  var lang = typeof data.lang === 'string' ? data.lang : DEFAULT_LANG;
  var rate = data.rate;
  if (!(typeof rate === 'number' && rate > 0 && rate <= 2)) rate = DEFAULT_RATE;
  probeNativeTts().then(function(available) {
    if (available) invokeIgnoringAnswer('tts_speak', {text: text, lang: lang, rate: rate});
  });
}

function onStop() {
  if (nativeTtsAvailable === true) invokeIgnoringAnswer('tts_stop', {});
}

function onPing(event) {
  var source = event.source;
  var origin = event.origin;
  probeNativeTts().then(function(available) {
    // The pages take a missing pong as "no native speech"; never answer no.
    if (!available) return;
    try {
      var target = source || window;
      target.postMessage({type: 'tovak.tts.pong'}, origin === 'null' ? '*' : origin);
    } catch (e) {
      // ignored
    }
  });
}

function onMessage(event) {
  var data = event.data;
  if (!data) return;
  var type = data.type;
  if (typeof type !== 'string' || type.indexOf(TYPE_PREFIX) !== 0) return;
  if (!isTrustedOrigin(event.origin)) return;
  if (type === 'tovak.tts.speak')
    onSpeak(data);
  else if (type === 'tovak.tts.stop')
    onStop();
  else if (type === 'tovak.tts.ping')
    onPing(event);
}

try {
  window.addEventListener('message', function(event) {
    try {
      onMessage(event);
    } catch (e) {
      // ignored
    }
  });
} catch (e) {
  // ignored
}
})();

// ---------------------------------------------------------------------------
// 2. Launcher guard
// ---------------------------------------------------------------------------
(function() {
'use strict';

var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'tovak_sso', 'signin', 'login', 'ticket'];
var LAUNCHER_PATHS = ['', '/', '/index.html', '/index.htm', '/home'];
var PANEL_PATH = /^\/app\/([^\/]+)/;
var EXCLUDED_PANEL = '/app/browser';
var BOUNCE_KEY = 'tovak.scope.bounce';
var BOUNCE_WINDOW_MS = 15000;
var BOUNCE_LIMIT = 3;
var FALLBACK_KEY = 'qxb';
var FALLBACK_LIMIT = 2;

function parseUrl(text) {
  try {
    return new URL(String(text));
  } catch (e) {
    return null;
  }
}

// Opaque origins ("null") are never the same as each other.
function sameOrigin(a, b) {
  return a.origin !== 'null' && a.origin === b.origin;
}

function isLauncherPath(path) {
  return LAUNCHER_PATHS.indexOf(path) !== -1;
}

// Where the top frame should go instead of `here`, or "" to leave it alone.
// Pure: no side effects, never throws.
function scopeTarget(start, here, referrer) {
  try {
    var s = parseUrl(start);
    var h = parseUrl(here);
    if (!s || !h) return '';
    if (!sameOrigin(s, h)) return '';
    var match = PANEL_PATH.exec(s.pathname);
    if (!match) return '';
    var own = '/app/' + match[1];
    if (own === EXCLUDED_PANEL) return '';
    if (h.pathname === own || h.pathname.indexOf(own + '/') === 0) return '';
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (h.searchParams.has(KEEP_PARAMS[i])) return '';
    }
    if (isLauncherPath(h.pathname)) return s.href;
    if (typeof referrer === 'string' && referrer !== '') {
      var r = parseUrl(referrer);
      if (r && sameOrigin(s, r) && isLauncherPath(r.pathname)) return s.href;
    }
    return '';
  } catch (e) {
    return '';
  }
}

// The bounce count of the last 15 s, kept in session storage so that a
// launcher that keeps sending the page back cannot make a redirect loop.
// Throws when the storage cannot be used or holds no valid JSON.
function bounceThroughStorage(target) {
  var storage = window.sessionStorage;
  var now = Date.now();
  var raw = storage.getItem(BOUNCE_KEY);
  var count = 0;
  if (raw) {
    var entry = JSON.parse(raw);
    if (entry && typeof entry === 'object' && typeof entry.t === 'number' &&
        now - entry.t < BOUNCE_WINDOW_MS && typeof entry.n === 'number') {
      count = entry.n | 0;
    }
  }
  if (count >= BOUNCE_LIMIT) return;
  storage.setItem(BOUNCE_KEY, JSON.stringify({n: count + 1, t: now}));
  window.location.replace(target);
}

// Without session storage the count travels in the address itself.
function bounceThroughAddress(here, target) {
  try {
    var seen = 0;
    var match = /[?&]qxb=([0-9]+)/.exec(here);
    if (match) seen = Number(match[1]) | 0;
    if (seen >= FALLBACK_LIMIT) return;
    var next = new URL(target);
    next.searchParams.set(FALLBACK_KEY, String(seen + 1));
    window.location.replace(next.href);
  } catch (e) {
    // ignored
  }
}

function guard() {
  if (window.top !== window) return;
  var start = window.__QX_PANEL_URL;
  if (typeof start !== 'string' || start === '') return;
  var here = String(window.location.href);
  var referrer = '';
  try {
    var r = window.document.referrer;
    referrer = r ? String(r) : '';
  } catch (e) {
    referrer = '';
  }
  var target = scopeTarget(start, here, referrer);
  if (target === '') return;
  try {
    bounceThroughStorage(target);
  } catch (e) {
    bounceThroughAddress(here, target);
  }
}

try {
  if (window.__QX_SCOPE_GUARD__) return;
  window.__QX_SCOPE_GUARD__ = true;
  // Exported in every frame, before the top-frame check, so that pages and
  // tests can ask the decision anywhere.
  window.__qxScopeTarget = scopeTarget;
} catch (e) {
  return;
}
try {
  guard();
} catch (e) {
  // ignored
}
})();
