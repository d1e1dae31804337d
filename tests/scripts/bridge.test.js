// The desktop bridge: which window messages reach the speech commands, with
// which arguments, and when a pong goes back.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { PLATFORM_DOMAIN, WEB_ORIGIN, makeWindow, load, send, settle, makeShell } = require("./harness.js");

const PING = { type: "tovak.tts.ping" };
const PONG = { type: "tovak.tts.pong" };

function speakCalls(shell) {
  return shell.calls.filter((c) => c.command === "tts_speak").map((c) => c.args);
}

test("pings are answered only from trusted origins", async (t) => {
  const cases = [
    // [name, sender origin, receiving document's origin, expected target origin or null for no pong]
    ["own origin", WEB_ORIGIN, WEB_ORIGIN, WEB_ORIGIN],
    ["the platform domain itself", `https://${PLATFORM_DOMAIN}`, WEB_ORIGIN, `https://${PLATFORM_DOMAIN}`],
    ["a subdomain", `https://embed.${PLATFORM_DOMAIN}`, WEB_ORIGIN, `https://embed.${PLATFORM_DOMAIN}`],
    ["a deeper subdomain, other scheme and port", `http://a.b.${PLATFORM_DOMAIN}:8443`, WEB_ORIGIN, `http://a.b.${PLATFORM_DOMAIN}:8443`],
    ["localhost", "http://localhost:5173", WEB_ORIGIN, "http://localhost:5173"],
    ["127.0.0.1", "http://127.0.0.1:8080", WEB_ORIGIN, "http://127.0.0.1:8080"],
    ["a name ending in the domain without a dot", `https://evil${PLATFORM_DOMAIN}`, WEB_ORIGIN, null],
    ["the domain as a prefix of another host", `https://${PLATFORM_DOMAIN}.evil.example`, WEB_ORIGIN, null],
    ["another host", "https://other.example", WEB_ORIGIN, null],
    ["another loopback address", "http://127.0.0.2", WEB_ORIGIN, null],
    ["null from a normal document", "null", WEB_ORIGIN, null],
    ["null to a null document", "null", "null", "*"],
    ["empty origin", "", WEB_ORIGIN, null],
  ];
  for (const [name, origin, own, expected] of cases) {
    await t.test(name, async () => {
      const frame = makeWindow({ href: "https://frame.example/" });
      const win = load(makeWindow({ origin: own, shell: makeShell(true) }));
      send(win, PING, { origin, source: frame });
      await settle();
      assert.deepEqual(frame.posted, expected === null ? [] : [{ data: PONG, targetOrigin: expected }]);
      assert.deepEqual(win.posted, []);
    });
  }
});

test("a ping without a source is answered to the own window", async () => {
  const win = load(makeWindow({ shell: makeShell(true) }));
  send(win, PING);
  await settle();
  assert.deepEqual(win.posted, [{ data: PONG, targetOrigin: WEB_ORIGIN }]);
});

test("no pong unless the shell says speech is available", async (t) => {
  const shells = [
    ["answers false", makeShell(false)],
    ["rejects", makeShell("reject")],
    ["answers no promise", makeShell("plain")],
    ["has no invoke function", {}],
    ["invoke throws", { invoke() { throw new Error("boom"); } }],
    ["is missing", undefined],
  ];
  for (const [name, shell] of shells) {
    await t.test(name, async () => {
      const win = load(makeWindow({ shell }));
      send(win, PING);
      await settle();
      assert.deepEqual(win.posted, []);
    });
  }
});

test("a failing pong post does not break the listener", async () => {
  const shell = makeShell(true);
  const win = load(makeWindow({ shell }));
  send(win, PING, { source: { postMessage() { throw new Error("detached"); } } });
  await settle();
  send(win, { type: "tovak.tts.speak", text: "still here" });
  await settle();
  assert.deepEqual(speakCalls(shell).map((a) => a.text), ["still here"]);
});

test("speak messages pass a cut and trimmed text, a language and a rate", async (t) => {
  const emoji = "\u{1F600}";
  const cases = [
    // [name, message fields, expected tts_speak arguments or null for no call]
    ["defaults", { text: "salaam" }, { text: "salaam", lang: "fa-IR", rate: 1 }],
    ["given language and rate", { text: "hi", lang: "en-US", rate: 0.5 }, { text: "hi", lang: "en-US", rate: 0.5 }],
    ["empty language is kept", { text: "hi", lang: "" }, { text: "hi", lang: "", rate: 1 }],
    ["non-string language", { text: "hi", lang: 7 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["rate 2 is the top", { text: "hi", rate: 2 }, { text: "hi", lang: "fa-IR", rate: 2 }],
    ["rate above 2", { text: "hi", rate: 2.5 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["rate 0", { text: "hi", rate: 0 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["negative rate", { text: "hi", rate: -1 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["rate as a string", { text: "hi", rate: "1.5" }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["NaN rate", { text: "hi", rate: NaN }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["infinite rate", { text: "hi", rate: Infinity }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["surrounding white space trimmed", { text: " \n\t hi there \u00a0" }, { text: "hi there", lang: "fa-IR", rate: 1 }],
    ["1000 characters cut to 400", { text: "a".repeat(1000) }, { text: "a".repeat(400), lang: "fa-IR", rate: 1 }],
    // The cut comes first: spaces inside the first 400 units shorten the text.
    ["cut before trim", { text: " ".repeat(10) + "x".repeat(500) }, { text: "x".repeat(390), lang: "fa-IR", rate: 1 }],
    ["astral characters: 400 units", { text: emoji.repeat(500) }, { text: emoji.repeat(200), lang: "fa-IR", rate: 1 }],
    ["a surrogate pair at the cut is left out whole", { text: "a" + emoji.repeat(300) }, { text: "a" + emoji.repeat(199), lang: "fa-IR", rate: 1 }],
    ["white space only", { text: " \t\n " }, null],
    ["400 spaces and a word", { text: " ".repeat(400) + "word" }, null],
    ["empty text", { text: "" }, null],
    ["text not a string", { text: 42 }, null],
    ["no text", {}, null],
  ];
  for (const [name, fields, expected] of cases) {
    await t.test(name, async () => {
      const shell = makeShell(true);
      const win = load(makeWindow({ shell }));
      send(win, { type: "tovak.tts.speak", ...fields });
      await settle();
      if (expected === null) {
        assert.deepEqual(shell.calls, [], "no probe and no speech");
      } else {
        assert.deepEqual(shell.commands(), ["tts_available", "tts_speak"]);
        assert.deepEqual(speakCalls(shell), [expected]);
        assert.deepEqual(Object.keys(speakCalls(shell)[0]), ["text", "lang", "rate"]);
      }
    });
  }
});

test("messages outside the speech protocol are ignored", async (t) => {
  const messages = [
    ["null data", null],
    ["a string", "tovak.tts.speak"],
    ["type not a string", { type: 1 }],
    ["another protocol", { type: "other.speak", text: "x" }],
    ["an unknown speech type", { type: "tovak.tts.pause", text: "x" }],
    ["a pong", PONG],
    ["prefix in the wrong case", { type: "Tovak.tts.speak", text: "x" }],
  ];
  for (const [name, data] of messages) {
    await t.test(name, async () => {
      const shell = makeShell(true);
      const win = load(makeWindow({ shell }));
      send(win, data);
      await settle();
      assert.deepEqual(shell.calls, []);
      assert.deepEqual(win.posted, []);
    });
  }
});

test("a speak from an untrusted origin runs no probe", async () => {
  const shell = makeShell(true);
  const win = load(makeWindow({ shell }));
  send(win, { type: "tovak.tts.speak", text: "x" }, { origin: "https://other.example" });
  await settle();
  assert.deepEqual(shell.calls, []);
});

test("nothing is spoken when the probe answers false", async () => {
  const shell = makeShell(false);
  const win = load(makeWindow({ shell }));
  send(win, { type: "tovak.tts.speak", text: "x" });
  await settle();
  assert.deepEqual(shell.commands(), ["tts_available"]);
});

test("stop reaches the shell only after a probe answered true", async (t) => {
  await t.test("before any probe", async () => {
    const shell = makeShell(true);
    const win = load(makeWindow({ shell }));
    send(win, { type: "tovak.tts.stop" });
    await settle();
    assert.deepEqual(shell.calls, []);
  });
  for (const available of [true, false]) {
    await t.test(`after a probe that answered ${available}`, async () => {
      const shell = makeShell(available);
      const win = load(makeWindow({ shell }));
      send(win, PING);
      await settle();
      send(win, { type: "tovak.tts.stop" });
      await settle();
      const expected = available ? ["tts_available", "tts_stop"] : ["tts_available"];
      assert.deepEqual(shell.commands(), expected);
      if (available) assert.deepEqual(shell.calls[1].args, {});
    });
  }
});

test("the probe runs once per document", async () => {
  const shell = makeShell(true);
  const win = load(makeWindow({ shell }));
  send(win, PING);
  await settle();
  send(win, PING);
  send(win, { type: "tovak.tts.speak", text: "one" });
  await settle();
  assert.deepEqual(shell.commands(), ["tts_available", "tts_speak"]);
  assert.deepEqual(shell.calls[0].args, {});
  assert.equal(win.posted.length, 2);
});

test("messages during a pending probe get its current answer, false", async () => {
  const shell = makeShell("pending");
  const win = load(makeWindow({ shell }));
  send(win, PING);
  send(win, PING);
  send(win, { type: "tovak.tts.speak", text: "early" });
  send(win, { type: "tovak.tts.stop" });
  await settle();
  assert.deepEqual(shell.commands(), ["tts_available"]);
  assert.deepEqual(win.posted, []);

  shell.resolveProbe(true);
  await settle();
  assert.deepEqual(win.posted, [{ data: PONG, targetOrigin: WEB_ORIGIN }], "only the first ping waited for the answer");
  send(win, { type: "tovak.tts.speak", text: "late" });
  await settle();
  assert.deepEqual(speakCalls(shell).map((a) => a.text), ["late"]);
});

test("a truthy non-boolean probe answer counts as available", async () => {
  const shell = makeShell(1);
  const win = load(makeWindow({ shell }));
  send(win, PING);
  await settle();
  assert.equal(win.posted.length, 1);
});

test("the invoke function is looked up at every call", async () => {
  const first = makeShell(true);
  const win = load(makeWindow({ shell: first }));
  send(win, PING);
  await settle();
  const second = makeShell(true);
  win.__TOVAK_SHELL__ = second;
  send(win, { type: "tovak.tts.speak", text: "x" });
  await settle();
  assert.deepEqual(first.commands(), ["tts_available"]);
  assert.deepEqual(second.commands(), ["tts_speak"]);
  delete win.__TOVAK_SHELL__;
  send(win, { type: "tovak.tts.stop" });
  await settle();
});

test("failing speak and stop answers are swallowed", async () => {
  const rejections = [];
  const onRejection = (reason) => rejections.push(reason);
  process.on("unhandledRejection", onRejection);
  try {
    const shell = {
      invoke(command) {
        return command === "tts_available" ? Promise.resolve(true) : Promise.reject(new Error(command));
      },
    };
    const win = load(makeWindow({ shell }));
    send(win, { type: "tovak.tts.speak", text: "x" });
    await settle();
    send(win, { type: "tovak.tts.stop" });
    await settle();
    await settle();
    assert.deepEqual(rejections, []);
  } finally {
    process.off("unhandledRejection", onRejection);
  }
});

test("install flags: one listener per document, and the parts stand alone", async (t) => {
  await t.test("running twice installs one listener", async () => {
    const shell = makeShell(true);
    const win = makeWindow({ shell });
    load(win);
    load(win);
    assert.equal(win.listeners.filter((l) => l.type === "message").length, 1);
    assert.equal(win.__TOVAK_DESKTOP_BRIDGE_INSTALLED__, true);
    assert.equal(win.__TOVAK_DESKTOP__, true);
    send(win, PING);
    await settle();
    assert.equal(win.posted.length, 1);
  });
  await t.test("a set bridge flag leaves the guard installed", () => {
    const win = makeWindow();
    win.__TOVAK_DESKTOP_BRIDGE_INSTALLED__ = 1;
    load(win);
    assert.equal(win.listeners.length, 0);
    assert.equal(win.__TOVAK_DESKTOP__, undefined);
    assert.equal(typeof win.__qxScopeTarget, "function");
  });
  await t.test("a set guard flag leaves the bridge installed", () => {
    const win = makeWindow();
    win.__QX_SCOPE_GUARD__ = true;
    load(win);
    assert.equal(win.listeners.length, 1);
    assert.equal(win.__qxScopeTarget, undefined);
  });
});
