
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
// Every name by which a script can list what `o` and its prototypes hold.
function listedNames(o) {
  const names = [];
  for (let p = o; p && p !== Object.prototype; p = Object.getPrototypeOf(p)) {
    names.push(...Object.keys(p), ...Object.getOwnPropertyNames(p), ...Reflect.ownKeys(p).map(String),
               ...Object.keys(Object.getOwnPropertyDescriptors(p)));
  }
  for (const n in o) names.push(n);
  names.push(JSON.stringify(o));
  return names;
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
