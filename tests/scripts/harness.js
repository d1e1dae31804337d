// A minimal page window for running the init script in a node `vm` context:
// just what the script touches (location, session storage, referrer, frames,
// message listeners, postMessage) and recorders for what it does.
"use strict";

const fs = require("node:fs");
const vm = require("node:vm");

const SCRIPT = fs.readFileSync(process.env.BRIDGE_SCRIPT_FILE, "utf8");
const PLATFORM_DOMAIN = process.env.PLATFORM_DOMAIN;
const WEB_ORIGIN = process.env.WEB_ORIGIN;
// The panel's path, and its address with the query the shell gives it.
const PANEL_PATH = "/app/bookmarks";
const PANEL_URL = WEB_ORIGIN + PANEL_PATH + "?standalone=1&sv=1.0.0.13";

class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
}

// Options: href, origin (the document's own), referrer (a string, or a
// function that is called on read), storage (or a function standing in for
// the sessionStorage getter), top (another window: this one is a frame),
// shell (the value of window.__TOVAK_SHELL__), clock ({now}).
function makeWindow(opts = {}) {
  const href = opts.href ?? PANEL_URL;
  const clock = opts.clock ?? { now: Date.now() };
  const win = {
    URL,
    Date: { now: () => clock.now },
    navigations: [],
    posted: [],
    listeners: [],
    addEventListener(type, fn) {
      win.listeners.push({ type, fn });
    },
    postMessage(data, targetOrigin) {
      win.posted.push({ data: plain(data), targetOrigin });
    },
  };
  win.location = {
    href,
    origin: new URL(href).origin,
    replace(url) {
      win.navigations.push(String(url));
    },
  };
  win.origin = opts.origin ?? win.location.origin;
  const referrer = opts.referrer ?? "";
  Object.defineProperty(win, "document", {
    value: typeof referrer === "function"
      ? { get referrer() { return referrer(); } }
      : { referrer },
  });
  const storage = opts.storage ?? new MemoryStorage();
  Object.defineProperty(win, "sessionStorage", {
    get: typeof storage === "function" ? storage : () => storage,
  });
  if (opts.shell !== undefined) win.__TOVAK_SHELL__ = opts.shell;
  win.window = win;
  win.self = win;
  win.top = opts.top ?? win;
  win.parent = win.top;
  vm.createContext(win);
  return win;
}

// Passed as the panel address to `load`: no prefix line at all.
const NO_PREFIX = Symbol("no prefix line");

// Runs the init script in `win` the way the main window gets it: behind the
// prefix line that sets window.__QX_PANEL_URL (any value but NO_PREFIX is
// written as a script literal).
function load(win, panelUrl = PANEL_URL) {
  const prefix = panelUrl === NO_PREFIX ? "" : "window.__QX_PANEL_URL=" + JSON.stringify(panelUrl) + ";\n";
  vm.runInContext(prefix + SCRIPT, win);
  return win;
}

// Delivers a window message to the script's listeners.
function send(win, data, { origin = win.origin, source = null } = {}) {
  for (const { type, fn } of win.listeners) {
    if (type === "message") fn({ data, origin, source });
  }
}

// Lets pending promise reactions of the script run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// A stand-in for the framework's page-side invoke. `available` answers
// "tts_available": true/false resolve with it, "reject" rejects, "pending"
// gives a promise that the test settles through `resolveProbe`, "plain"
// answers a non-promise value.
function makeShell(available = true) {
  const shell = { calls: [], resolveProbe: null };
  shell.invoke = (command, args) => {
    shell.calls.push({ command, args: plain(args) });
    if (command !== "tts_available") return Promise.resolve(null);
    if (available === "reject") return Promise.reject(new Error("tts_available failed"));
    if (available === "pending") return new Promise((resolve) => (shell.resolveProbe = resolve));
    if (available === "plain") return true;
    return Promise.resolve(available);
  };
  shell.commands = () => shell.calls.map((c) => c.command);
  return shell;
}

// Objects made inside the context have that context's prototypes; compare
// them as plain data.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

module.exports = { NO_PREFIX, SCRIPT, PLATFORM_DOMAIN, WEB_ORIGIN, PANEL_PATH, PANEL_URL, MemoryStorage, makeWindow, load, send, settle, makeShell, plain };
