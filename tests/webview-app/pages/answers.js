// Objects are compared as JSON text, everything else by Object.is, which
// tells -0 from 0 and compares NaN with itself.
const same = (a, b) => (typeof b === 'object' && b !== null)
    ? JSON.stringify(a) === JSON.stringify(b) : Object.is(a, b);
const count = await shell.invoke('answer_count');
check(count > 0, 'no answers to compare');
for (let i = 0; i < count; i++) {
  const text = await shell.invoke('answer_text', { i });
  const want = JSON.parse(text);
  const got = await shell.invoke('answer', { i });
  check(same(got, want), 'answer ' + text + ': got ' + String(got) + ' of type ' + typeof got);
  const refused = await outcome(shell.invoke('refuse', { i }));
  check('err' in refused && same(refused.err, want),
        'failure ' + text + ': got ' + String(refused.err) + ' of type ' + typeof refused.err);
}
