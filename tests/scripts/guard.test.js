// The launcher guard: the pure decision scopeTarget, and the navigation with
// its loop breaker in session storage or, without one, in the address.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { NO_PREFIX, WEB_ORIGIN, PANEL_PATH, PANEL_URL, MemoryStorage, makeWindow, load } = require("./harness.js");

const BOUNCE_KEY = "tovak.scope.bounce";
const host = new URL(WEB_ORIGIN).host;
const at = (path) => WEB_ORIGIN + path;

test("scopeTarget decides where the top frame belongs", async (t) => {
  const scopeTarget = load(makeWindow()).__qxScopeTarget;
  const P = PANEL_URL;
  const cases = [
    // [name, start, here, referrer, expected]
    ["root path", P, at("/"), "", P],
    ["origin without a path", P, WEB_ORIGIN, "", P],
    ["/index.html", P, at("/index.html"), "", P],
    ["/index.htm", P, at("/index.htm"), "", P],
    ["/home", P, at("/home"), "", P],
    ["root with a fragment", P, at("/#top"), "", P],
    ["launcher paths are case-sensitive", P, at("/Home"), "", ""],
    ["launcher paths are exact", P, at("/home/"), "", ""],
    ["root with auth", P, at("/?auth=1"), "", ""],
    ["root with an empty keep key", P, at("/?login"), "", ""],
    ["hand-off address", P, at("/?ticket=abc&next=%2Fapp%2Fbookmarks"), "", ""],
    ["keep key after others", P, at("/?x=1&tovak_sso=y"), "", ""],
    ["own panel path", P, at(PANEL_PATH), at("/"), ""],
    ["under the own panel path", P, at(PANEL_PATH + "/item/7?x=1"), at("/home"), ""],
    ["a name that only begins with the own one", P, at(PANEL_PATH + "x"), at("/"), P],
    ["another panel without a referrer", P, at("/app/notes"), "", ""],
    ["another panel from the root", P, at("/app/notes"), at("/"), P],
    ["another panel from /home", P, at("/app/notes"), at("/home?x=1"), P],
    ["another panel from another panel", P, at("/app/notes"), at("/app/other"), ""],
    ["another panel from the launcher of another host", P, at("/app/notes"), "https://elsewhere.example/", ""],
    ["a referrer that does not parse", P, at("/app/notes"), "not a url", ""],
    ["an api path without a referrer", P, at("/api/v1/x"), "", ""],
    ["an api path from the root", P, at("/api/v1/x"), at("/"), P],
    ["a keep key wins over a launcher referrer", P, at("/app/notes?next=/x"), at("/"), ""],
    ["another host", P, "https://other.example/", "", ""],
    ["a sibling host of the platform", P, `https://x${host}/`, "", ""],
    ["another scheme on the same host", P, `http://${host}/`, "", ""],
    ["another port on the same host", P, `https://${host}:8443/`, "", ""],
    ["here does not parse", P, "::", "", ""],
    ["start does not parse", "bookmarks", at("/"), "", ""],
    ["start is the browser panel", at("/app/browser"), at("/"), "", ""],
    ["start is under the browser panel", at("/app/browser/tab?u=1"), at("/"), "", ""],
    ["start is not a panel path", at("/"), at("/home"), "", ""],
    ["start has an empty panel name", at("/app/"), at("/"), "", ""],
    ["start is under /apps", at("/apps/x"), at("/"), "", ""],
    ["start with a deeper path names its panel", at("/app/notes/deep?q=1"), at("/app/notes/other"), at("/"), ""],
    ["start with a deeper path, at the launcher", at("/app/notes/deep?q=1"), at("/"), "", at("/app/notes/deep?q=1")],
    ["start is answered re-serialised", `HTTPS://${host.toUpperCase()}:443${PANEL_PATH}`, at("/"), "", at(PANEL_PATH)],
    ["opaque origins are never the same", "foo://a/app/x", "bar://b/", "", ""],
  ];
  for (const [name, start, here, referrer, expected] of cases) {
    await t.test(name, () => assert.equal(scopeTarget(start, here, referrer), expected));
  }
  await t.test("odd argument types answer the empty string", () => {
    assert.equal(scopeTarget(), "");
    assert.equal(scopeTarget(P, { toString() { throw new Error("x"); } }, ""), "");
    assert.equal(scopeTarget(P, at("/app/notes"), null), "");
  });
});

// Loads the script into a fresh top-frame document at `href`, as the web view
// does at every page load; session storage and the clock are carried over.
function visit(href, opts = {}) {
  return load(makeWindow({ href, ...opts }));
}

function entry(storage) {
  const raw = storage.getItem(BOUNCE_KEY);
  return raw === null ? null : JSON.parse(raw);
}

test("the guard sends the launcher back to the panel and records the bounce", () => {
  const storage = new MemoryStorage();
  const clock = { now: 1_700_000_000_000 };
  const win = visit(at("/"), { storage, clock });
  assert.deepEqual(win.navigations, [PANEL_URL]);
  assert.equal(storage.getItem(BOUNCE_KEY), JSON.stringify({ n: 1, t: clock.now }));
});

test("the guard leaves the page alone", async (t) => {
  const cases = [
    ["at its own panel", at(PANEL_PATH + "?standalone=1"), PANEL_URL],
    ["at another panel without a referrer", at("/app/notes"), PANEL_URL],
    ["without a panel address", at("/"), NO_PREFIX],
    ["with a null panel address", at("/"), null],
    ["with an empty panel address", at("/"), ""],
    ["with a panel address that is not a string", at("/"), 42],
    ["in the browser panel's window", at("/"), at("/app/browser")],
  ];
  for (const [name, href, panelUrl] of cases) {
    await t.test(name, () => {
      const storage = new MemoryStorage();
      const win = load(makeWindow({ href, storage }), panelUrl);
      assert.deepEqual(win.navigations, []);
      assert.equal(entry(storage), null);
    });
  }
});

test("a referrer that cannot be read counts as none", () => {
  const win = visit(at("/app/notes"), { referrer: () => { throw new Error("denied"); } });
  assert.deepEqual(win.navigations, []);
  const fromRoot = visit(at("/app/notes"), { referrer: () => at("/") });
  assert.deepEqual(fromRoot.navigations, [PANEL_URL]);
});

test("the loop breaker allows three bounces in 15 s, then none until it lapses", () => {
  const storage = new MemoryStorage();
  const clock = { now: 1_700_000_000_000 };
  const bounced = () => visit(at("/"), { storage, clock }).navigations.length === 1;

  for (let i = 0; i < 3; i++) {
    assert.ok(bounced(), `bounce ${i + 1}`);
    clock.now += 1000;
  }
  const third = clock.now - 1000;
  assert.deepEqual(entry(storage), { n: 3, t: third });

  assert.ok(!bounced(), "a fourth bounce is refused");
  clock.now = third + 14_999;
  assert.ok(!bounced(), "still refused just before the window ends");
  assert.deepEqual(entry(storage), { n: 3, t: third }, "a refusal does not touch the entry");

  clock.now = third + 15_000;
  assert.ok(bounced(), "the count lapses 15 s after the last bounce");
  assert.deepEqual(entry(storage), { n: 1, t: clock.now });
});

test("stored entries that do not count", async (t) => {
  const now = 1_700_000_000_000;
  const cases = [
    // [name, stored text, expected n written by the next bounce, or null for no bounce]
    ["a bounce recorded later than now", JSON.stringify({ n: 3, t: now + 60_000 }), null],
    ["a fractional count is truncated", JSON.stringify({ n: 2.9, t: now }), 3],
    ["a count that is not a number", JSON.stringify({ n: "3", t: now }), 1],
    ["a time that is not a number", JSON.stringify({ n: 3, t: String(now) }), 1],
    ["an old bounce", JSON.stringify({ n: 3, t: now - 15_000 }), 1],
    ["JSON that is no object", "3", 1],
    ["JSON null", "null", 1],
    ["an empty entry", "", 1],
  ];
  for (const [name, stored, n] of cases) {
    await t.test(name, () => {
      const storage = new MemoryStorage({ [BOUNCE_KEY]: stored });
      const win = visit(at("/"), { storage, clock: { now } });
      if (n === null) {
        assert.deepEqual(win.navigations, []);
      } else {
        assert.deepEqual(win.navigations, [PANEL_URL]);
        assert.deepEqual(entry(storage), { n, t: now });
      }
    });
  }
});

test("without usable session storage the count travels in the address", async (t) => {
  const withQxb = (n) => {
    const u = new URL(PANEL_URL);
    u.searchParams.set("qxb", String(n));
    return u.href;
  };
  // Each entry makes the window's sessionStorage getter afresh.
  const storages = [
    ["storage getter throws", () => () => { throw new Error("SecurityError"); }],
    ["storage is null", () => () => null],
    ["getItem throws", () => () => ({ getItem() { throw new Error("x"); }, setItem() {} })],
    ["setItem throws", () => () => ({ getItem: () => null, setItem() { throw new Error("QuotaExceededError"); } })],
    ["entry is not JSON", () => { const s = new MemoryStorage({ [BOUNCE_KEY]: "{not json" }); return () => s; }],
  ];
  const addresses = [
    // [here, expected navigation or null]
    [at("/"), withQxb(1)],
    [at("/?qxb=1"), withQxb(2)],
    [at("/?qxb=2"), null],
    [at("/?x=y&qxb=7"), null],
    [at("/?aqxb=5"), withQxb(1)],
    [at("/?qxb=&qxb=1"), withQxb(2)],
    [at("/?qxb=x"), withQxb(1)],
  ];
  for (const [storageName, storage] of storages) {
    for (const [here, expected] of addresses) {
      await t.test(`${storageName}, at ${here}`, () => {
        const win = load(makeWindow({ href: here, storage: storage() }));
        assert.deepEqual(win.navigations, expected === null ? [] : [expected]);
      });
    }
  }
});

test("a failing navigation stays inside the script", () => {
  const win = makeWindow({ href: at("/"), storage: () => { throw new Error("no storage"); } });
  win.location.replace = () => { throw new Error("blocked"); };
  assert.doesNotThrow(() => load(win));
});

test("an embedded frame exports the decision but never navigates", () => {
  const top = makeWindow();
  const storage = new MemoryStorage();
  const frame = load(makeWindow({ href: at("/"), top, storage }));
  assert.equal(typeof frame.__qxScopeTarget, "function");
  assert.equal(frame.__qxScopeTarget(PANEL_URL, at("/"), ""), PANEL_URL);
  assert.deepEqual(frame.navigations, []);
  assert.equal(entry(storage), null);
});

test("running the script twice installs one guard", () => {
  const storage = new MemoryStorage();
  const clock = { now: 1_700_000_000_000 };
  const win = makeWindow({ href: at("/"), storage, clock });
  load(win);
  const first = win.__qxScopeTarget;
  load(win);
  assert.deepEqual(win.navigations, [PANEL_URL]);
  assert.deepEqual(entry(storage), { n: 1, t: clock.now });
  assert.equal(win.__qxScopeTarget, first);
});
