
const pad = 'x'.repeat(20000);
const cases = [
  [0, '0'], [-1, '-1'], [1.5, '1.5'], [2 ** 53, '9007199254740992'],
  [2 ** 53 + 2, '9007199254740994'], [2 ** 63, '9223372036854776000'],
  [-(2 ** 63), '-9.223372036854776e+18'], [2 ** 64 - 2048, '18446744073709550000'],
  [2 ** 64, '1.8446744073709552e+19'], [-(2 ** 64), '-1.8446744073709552e+19'],
  [1e20, '1e+20'], [-1e20, '-1e+20'], [1e21, '1e+21'], [1e300, '1e+300'], [5e-324, '5e-324'],
];
for (const [n, want] of cases) {
  eq(await outcome(shell.invoke('number_seen', { n })), { ok: want }, 'as JSON text: ' + n);
  eq(await outcome(shell.invoke('number_seen', { n, pad })), { ok: want }, 'flat: ' + n);
}
// Deep inside the arguments, and beside other values, too.
eq(await shell.invoke('echo', { a: [{ b: 2 ** 64 }], s: 'y' }), { a: [{ b: 2 ** 64 }], s: 'y' }, 'nested');
