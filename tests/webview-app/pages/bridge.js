
const notAllowed = k => ({ err: 'Command ' + k + ' not allowed by ACL' });
const notFound = k => ({ err: 'Command ' + k + ' not found' });
const cases = [
  ['echo', { a: 1, s: 'x\u2028y\u2029<\/script>', n: null, u: 'سلام' }, { ok: { a: 1, n: null, s: 'x\u2028y\u2029<\/script>', u: 'سلام' } }],
  ['echo', undefined, { ok: {} }],
  // Arguments that are written as {} only when JSON.stringify is asked.
  ['echo', { toJSON() { return { t: 1 }; } }, { ok: { t: 1 } }],
  ['echo', Object.create({ toJSON() { return { p: 1 }; } }), { ok: { p: 1 } }],
  ['echo', Object.defineProperty({}, 'hidden', { value: 1, enumerable: false }), { ok: {} }],
  ['echo', Object.create(null), { ok: {} }],
  // Names with a NUL, or with half of a surrogate pair, called without arguments.
  ['echo\u0000', {}, notFound('echo\u0000')],
  ['echo\ud800', {}, { err: 'invalid page call' }],
  ['echo', [1, 'two'], { ok: [1, 'two'] }],
  ['nope_cmd', {}, notFound('nope_cmd')],
  ['declined', {}, notFound('declined')],
  ['refused_cmd', {}, notAllowed('refused_cmd')],
  ['throws', {}, { err: 'Command throws failed: boom' }],
  ['twice', {}, { ok: 'first' }],
  ['forgotten', {}, { err: 'Command forgotten was not answered' }],
  ['task_forgets', {}, { err: 'Command task_forgets was not answered' }],
  ['on_main', {}, { ok: true }],
  ['on_task', {}, { ok: true }],
  ['plugin:app|name', {}, { ok: 'WebviewTest' }],
  ['plugin:app|version', {}, { ok: '9.8.7' }],
  ['plugin:app|identifier', {}, { ok: 'io.tovak.test.webview' }],
  ['plugin:app|tovak_webview_version', {}, { ok: '1.0.0' }],
  ['plugin:app|nope', {}, notFound('plugin:app|nope')],
  ['plugin:menu|new', {}, notFound('plugin:menu|new')],
  ['plugin:tray|new', {}, notFound('plugin:tray|new')],
  ['plugin:image|new', {}, notFound('plugin:image|new')],
  ['plugin:resources|close', {}, notFound('plugin:resources|close')],
  ['plugin:path|basename', {},
   { err: 'invalid args `path` for command `plugin:path|basename`: command plugin:path|basename missing required key path' }],
  ['plugin:path|basename', { path: 3 },
   { err: 'invalid args `path` for command `plugin:path|basename`: invalid type: integer `3`, expected a string' }],
  ['plugin:path|basename', new Uint8Array([1]),
   { err: 'invalid args `path` for command `plugin:path|basename`: command plugin:path|basename expected a value for key path but the IPC call used a bytes payload' }],
  ['plugin:path|join', { paths: 'a' },
   { err: 'invalid args `paths` for command `plugin:path|join`: invalid type: string "a", expected an array of strings' }],
  ['plugin:path|join', { paths: ['a', 1] },
   { err: 'invalid args `paths` for command `plugin:path|join`: invalid type: integer `1`, expected a string' }],
  ['plugin:event|listen', { event: 'e', handler: -1 },
   { err: 'invalid args `handler` for command `plugin:event|listen`: invalid type: integer `-1`, expected an unsigned integer' }],
  ['plugin:event|unlisten', { event: 'e', id: null, handler: 1 },
   { err: 'invalid args `id` for command `plugin:event|unlisten`: invalid type: null, expected an unsigned integer' }],
  ['plugin:event|emit', { payload: 1 },
   { err: 'invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required key event' }],
  ['plugin:window|monitor_from_point', { x: 1, y: 'top' },
   { err: 'invalid args `y` for command `plugin:window|monitor_from_point`: invalid type: string "top", expected a number' }],
  ['plugin:path|basename', { path: '/a/b.txt', ext: '.txt' }, { ok: 'b' }],
  ['plugin:path|join', { paths: ['a', '../b', 'c/'] }, { ok: 'b/c/' }],
  ['plugin:path|resolve_directory', { directory: 'appData', path: 'x' },
   { ok: (await shell.invoke('plugin:path|resolve_directory', { directory: 'data' })) + '/io.tovak.test.webview/x' }],
  ['plugin:window|title', {}, { ok: 'Title of main' }],
  ['plugin:window|get_all_windows', {}, { ok: ['main'] }],
  ['plugin:webview|get_all_webviews', {}, { ok: [{ label: 'main', window_label: 'main' }] }],
  ['bytes', new Uint8Array([0, 255, 10, 13, 34]), { ok: [0, 255, 10, 13, 34] }],
  ['bytes', new Uint16Array([0x0201]).buffer, { ok: [1, 2] }],
  ['bytes', new Uint8Array(70000).subarray(69998), { ok: [0, 0] }],
];
for (const [cmd, args, want] of cases) eq(await outcome(shell.invoke(cmd, args)), want, JSON.stringify(cmd));

// Who called is what the native side knows of the caller.
eq(await shell.invoke('admission'),
   { key: 'admission', local: true, url: 'tovak://localhost/index.html', webview: 'main', window: 'main' },
   'admission');

// Many calls in flight at once, inline and task alike, are each answered once.
const many = [];
for (let i = 0; i < 200; i++) many.push(shell.invoke(i % 2 ? 'on_task' : 'echo', { i }));
const answers = await Promise.all(many);
for (let i = 0; i < 200; i++) eq(answers[i], i % 2 ? true : { i }, 'concurrent call ' + i);

check(typeof shell.invoke === 'function' && typeof shell.listen === 'function', 'api present');
eq([window.__initSaw, window.__initOrder], ['object', 2], 'init scripts');
eq(await outcome(shell.invoke(42)), { err: 'invoke: the command name must be a string' }, 'non-string name');

// A flat call past the bound on its entries carries the key: it is answered
// as an invalid call, never left without an answer.
const wide = { big: 'x'.repeat(20000) };
for (let i = 0; i < 600000; i++) wide['k' + i] = i;
eq(await outcome(shell.invoke('echo', wide)), { err: 'invalid page call' }, 'a flat call of 1.2 million entries');

// Listeners are bounded per page; one removed makes room for another, and a
// name past the bound on its length is refused.
let listening = 0;
let refusal = null;
while (refusal === null && listening < 5000) {
  const r = await outcome(shell.invoke('plugin:event|listen', { event: 'many-' + listening, handler: 1 }));
  if (r.err !== undefined) refusal = r.err; else listening++;
}
eq(refusal, 'too many listeners: a page may hold 1024', 'the listener past the bound');
check(listening > 1000 && listening <= 1024, 'listeners before the bound: ' + listening);
eq(await outcome(shell.invoke('plugin:event|listen', { event: 'many-0', handler: 1 })), { ok: 1 },
   'a listener held already');
eq(await outcome(shell.invoke('plugin:event|unlisten', { event: 'many-0', id: 1 })), { ok: null }, 'unlisten');
eq(await outcome(shell.invoke('plugin:event|listen', { event: 'again', handler: 2 })), { ok: 2 },
   'a listener in the room made');
eq(await outcome(shell.invoke('plugin:event|listen', { event: 'x'.repeat(1025), handler: 3 })),
   { err: 'invalid args `event` for command `plugin:event|listen`: the event name is longer than 1024 bytes' },
   'a long event name');
