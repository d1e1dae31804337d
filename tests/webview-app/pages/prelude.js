
const sleep = ms => new Promise(r => setTimeout(r, ms));
function check(cond, msg) { if (!cond) throw new Error(msg); }
function eq(got, want, msg) {
  const a = JSON.stringify(got), b = JSON.stringify(want);
  if (a !== b) throw new Error(msg + ': got ' + a + ', want ' + b);
}
async function outcome(p) { try { return { ok: await p }; } catch (e) { return { err: e }; } }
async function settles(p, ms) {
  let done = false;
  p.then(() => { done = true; }, () => { done = true; });
  await sleep(ms);
  return done;
}
async function until(cond, what, ms = 4000) {
  const end = Date.now() + ms;
  let last;
  while (!(last = await cond())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + (typeof what === 'function' ? what() : what));
    await sleep(25);
  }
}
(async () => {
