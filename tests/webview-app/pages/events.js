
const me = new URLSearchParams(location.search).get('w');
const pings = [], direct = [];
const stop = await shell.listen('ping', e => pings.push(e));
await shell.listen('direct', e => direct.push(e.payload));
await shell.invoke('ready');
await until(() => pings.length === 1, 'the first ping');
eq(pings[0].event, 'ping', 'event name');
eq(Object.keys(pings[0].payload), ['z', 'a', 'n'], 'payload key order');
eq(pings[0].payload.a, '\u2028<\/script>"\'', 'payload text');
if (me === 'main') {
  await shell.invoke('plugin:event|emit_to', { target: 'second', event: 'direct', payload: 'hi' });
  await sleep(300);
  eq(direct, [], 'emit_to reached another window');
} else {
  await until(() => direct.length === 1, 'the direct event');
  eq(direct, ['hi'], 'direct payload');
}
await stop();
await shell.invoke('unlistened');
await sleep(500);
eq(pings.length, 1, 'a removed listener still got events');
eq((await outcome(shell.listen('', () => {}))).err !== undefined, true, 'empty event name');
