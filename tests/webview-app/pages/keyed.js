
// What reaches the keyed handler carried the key, so it is answered, however
// it is formed; only a registered document's call has an effect.
const keyed = window.__keyedHandler;
check(keyed && typeof keyed.postMessage === 'function', 'the keyed handler');
const before = await shell.invoke('count');
const invalid = '-"invalid page call"';
const cases = [
  [42, invalid],
  [null, invalid],
  [{ cmd: 'count', args: {} }, invalid],
  ['', invalid],
  ['{"cmd":"count","args":{}}', invalid],
  [[], invalid],
  [[42, 'count'], invalid],
  ['0'.repeat(32) + '{"cmd":"count","args":{}}', '-"Command count not allowed by ACL"'],
  [['0'.repeat(32), 'count', 'x', 'y'.repeat(20000)], '-"Command count not allowed by ACL"'],
];
for (const [message, want] of cases) {
  eq(await Promise.race([keyed.postMessage(message), sleep(3000).then(() => 'no answer')]), want,
     'the answer to ' + JSON.stringify(message).slice(0, 60));
}
eq(await shell.invoke('count'), before + 1, 'a malformed call had an effect');
