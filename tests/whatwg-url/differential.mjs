// Differential check of the URL parser against node's URL class.
//
// usage: node differential.mjs <url_lines tool> <urltestdata.json> <toascii.json> [mutations]
//
// The conformance inputs and a seeded, bounded set of mutations of them go to
// both parsers; the href (or the failure) must agree. Disagreements that come
// from node itself are listed by rule with the reason and do not fail the run.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const [tool, urlData, asciiData, countArg] = process.argv.slice(2);
const MUTATIONS = Number(countArg ?? 25000);
const SEED = 0x7ab0c;

// mulberry32: small, deterministic, good enough to pick mutations.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = rng(SEED);
const pick = (list) => list[Math.floor(random() * list.length)];
const int = (n) => Math.floor(random() * n);

const cases = [];
const bases = new Set([null]);
for (const c of JSON.parse(readFileSync(urlData, 'utf8'))) {
  if (typeof c !== 'object') continue;
  cases.push({ input: c.input, base: c.base ?? null });
  bases.add(c.base ?? null);
}
for (const c of JSON.parse(readFileSync(asciiData, 'utf8'))) {
  if (typeof c !== 'object') continue;
  cases.push({ input: `https://${c.input}/x`, base: null });
  cases.push({ input: `foo://${c.input}/x`, base: null });
}
const seeds = cases.slice();
const basePool = [...bases];

const tokens = [
  '/', '\\', ':', '@', '?', '#', '%', '.', '[', ']', '0', '1', '9', 'x', 'X', 'a', 'A', 'f', ' ', '\t',
  '\n', '\u0000', '\u001f', '\u007f', '%2e', '%2E', '..', '%00', '%41', '%zz', '%25', '0x', '::', 'ß',
  'é', 'É', '\u00ad', '\u200d', '\u3002', '\uff0e', '\u0660', '\u0627', '\u2163', '\ufb00', '\ufffd',
  '\u{1f600}', '^', '|', '<', '>', '"', '`', '{', '}', "'", '~', 'file:', 'http:', 'sc:', '//', 'C:',
  'c|', 'localhost', 'xn--', '255', '256', '4294967295', '0xffffffff', '65535', '65536', '.0', '08',
];

function mutate(text) {
  let cps = Array.from(text);
  const steps = 1 + int(3);
  for (let s = 0; s < steps; ++s) {
    const at = int(cps.length + 1);
    switch (int(8)) {
      case 0: cps.splice(at, 0, ...Array.from(pick(tokens))); break;
      case 1: if (cps.length) cps.splice(at % cps.length, 1); break;
      case 2: if (cps.length) cps.splice(at % cps.length, 1, ...Array.from(pick(tokens))); break;
      case 3: { const len = int(6); cps.splice(at, 0, ...cps.slice(at, at + len)); break; }
      case 4: cps = cps.slice(0, at); break;
      case 5: if (cps.length) { const i = at % cps.length; const c = cps[i];
        cps[i] = c === c.toUpperCase() ? c.toLowerCase() : c.toUpperCase(); } break;
      case 6: { const other = Array.from(pick(seeds).input); const from = int(other.length + 1);
        cps.splice(at, 0, ...other.slice(from, from + 1 + int(8))); break; }
      case 7: if (cps.length) { const i = at % cps.length;
        cps[i] = [...new TextEncoder().encode(cps[i])].map((b) => '%' + b.toString(16).toUpperCase().padStart(2, '0')).join(''); } break;
    }
  }
  return cps.join('');
}

for (let i = 0; i < MUTATIONS; ++i) {
  const seed = pick(seeds);
  const r = random();
  const base = r < 0.6 ? seed.base : r < 0.8 ? pick(basePool) : mutate(pick(basePool) ?? 'http://h/');
  cases.push({ input: mutate(seed.input), base });
}

function nodeHref({ input, base }) {
  try {
    return base === null ? new URL(input).href : new URL(input, base).href;
  } catch {
    return null;
  }
}

// Disagreements that are node's, not ours. Node 20 bundles Ada 2.9.2, which
// predates some changes to the URL Standard that the conformance data checks.
// Each rule names the reason and matches as narrowly as it can.
function nodeHref1(input, base) {
  return nodeHref({ input, base: base ?? null });
}
// The host text of a special absolute or scheme-relative address: `raw` as
// written (with any port), `decoded` percent-decoded, and `swap(h)` the address
// with that text replaced by h. Null when there is none.
function hostText(text) {
  if (text === null) return null;
  const t = text.replace(/[\t\n\r]/g, '').replace(/^[\x00-\x20]+/, '');
  const m = /^((?:(?:https?|wss?|ftp|file):|(?=[\/\\]{2}))[\/\\]*)([^\/\\?#]*)/i.exec(t);
  if (!m) return null;
  const start = m[1].length + m[2].lastIndexOf('@') + 1;
  const end = m[1].length + m[2].length;
  const raw = t.slice(start, end);
  let decoded;
  try { decoded = decodeURIComponent(raw); } catch { decoded = raw; }
  return { raw, decoded, swap: (h) => t.slice(0, start) + h + t.slice(end) };
}
const rawHost = (text) => hostText(text)?.decoded ?? null;
const hostRe = /^([a-z][a-z0-9+.-]*:\/\/(?:[^@\/?#]*@)?)(\[[^\]]*\]|[^\/?#:]*)/;
const withoutHost = (href) => href.replace(hostRe, '$1<host>');
const hostOf = (href) => { const m = hostRe.exec(href); return m ? m[2] : null; };
const nonAscii = (s) => s !== null && /[^\x00-\x7f]/.test(s);

// Newer behaviour, written as the change from node's href to ours.
const caretInPath = (href) => {
  const m = /^([a-z][a-z0-9+.-]*:(?:\/\/[^\/?#]*)?)(\/[^?#]*)(.*)$/s.exec(href);
  return m ? m[1] + m[2].replaceAll('^', '%5E') + m[3] : href;
};
const spaceBeforeQuery = (href) => href.replace(/^([a-z][a-z0-9+.-]*:[^\/?#][^?#]*?) ([?#])/s, '$1%20$2');

// The path of `href` with "." and ".." segments applied, as the standard does.
const isDot = (s) => /^(\.|%2e)$/i.test(s);
const isDotDot = (s) => /^(\.|%2e)(\.|%2e)$/i.test(s);
function applyDots(href) {
  const m = /^([a-z][a-z0-9+.-]*:(?:\/\/[^\/?#]*)?)(\/[^?#]*)?(.*)$/s.exec(href);
  if (!m) return href;
  const segments = (m[2] ?? '').split('/').slice(1);
  const out = [];
  segments.forEach((seg, i) => {
    const last = i === segments.length - 1;
    if (isDotDot(seg)) { out.pop(); if (last) out.push(''); }
    else if (isDot(seg)) { if (last) out.push(''); }
    else out.push(seg);
  });
  return m[1] + out.map((seg) => '/' + seg).join('') + m[3];
}
const hasDotSegment = (s) =>
  /(^|[\/\\])(\.|%2e){1,2}([\/\\?#]|$)/i.test(s.replace(/[\t\n\r]/g, '').replace(/[\x00-\x20]+$/, ''));

const nodeFaults = [
  {
    reason: 'node 20 (Ada 2.9.2) leaves some "." and ".." segments in the path, or drops the empty segment after a final one',
    applies: (c, ours, theirs) => ours !== null && theirs !== null && hasDotSegment(c.input) &&
      (applyDots(theirs) === ours || applyDots(theirs.replace(/^([a-z][a-z0-9+.-]*:(?:\/\/[^\/?#]*)?)([?#]|$)/, '$1/..$2')) === ours),
  },
  {
    reason: 'node 20 (Ada 2.9.2) takes a first file path segment such as "C:@" for a Windows drive letter',
    applies: (c, ours, theirs) => {
      if (ours === null || theirs === null || c.base === null) return false;
      const m = /^file:\/\/[^\/]*\/([a-zA-Z][:|][^\/?#]+)/.exec(nodeHref1(c.base) ?? '');
      return m !== null && theirs.replace(`/${m[1]}/`, '/') === ours;
    },
  },
  {
    reason: 'node predates "^" being percent-encoded in paths and a space before "?" or "#" in an opaque path being encoded',
    applies: (c, ours, theirs) => ours !== null && theirs !== null &&
      [caretInPath(theirs), spaceBeforeQuery(theirs), caretInPath(spaceBeforeQuery(theirs))].includes(ours),
  },
  {
    reason: 'node refuses ASCII "xn--" labels that are not valid Punycode; the standard keeps ASCII domains as they are',
    applies: (c, ours, theirs) => {
      if (ours !== null && theirs === null && /(^|\.)xn--/.test(hostOf(ours) ?? '')) {
        return nodeHref1(withoutHost(ours).replace('<host>', 'h')) === withoutHost(ours).replace('<host>', 'h');
      }
      // A base with such a host: node fails the base, then the input alone decides.
      if (c.base !== null && /xn--/i.test(c.base) && nodeHref1(c.base) === null) {
        const label = /xn--[^.\/\\?#:@]*/gi;
        const theirsH = nodeHref1(c.input, c.base.replace(label, 'h'));
        return (ours === null ? null : ours.replace(label, 'h')) === theirsH;
      }
      return false;
    },
  },
  {
    reason: 'node resolves a relative address against a base with an opaque path; the standard refuses it',
    applies: (c, ours, theirs) => {
      if (ours !== null || theirs === null || c.base === null || nodeHref1(c.input) !== null) return false;
      const base = nodeHref1(c.base);
      if (base === null || /^[a-z][a-z0-9+.-]*:\//.test(base)) return false;
      return !c.input.replace(/[\t\n\r]/g, '').replace(/^[\x00-\x20]+/, '').startsWith('#');
    },
  },
  {
    reason: 'IDNA: node uses Ada\'s own UTS #46 tables and checks (Unicode 15.1 and later), ours is ICU 72 (Unicode 15.0)',
    // When one side fails, the rule holds only if both agree once each
    // non-ASCII host is replaced by an ASCII one (checked in a second pass).
    applies: (c, ours, theirs) => {
      if (!nonAscii(rawHost(c.input)) && !nonAscii(rawHost(c.base))) return false;
      if (ours !== null && theirs !== null) return withoutHost(ours) === withoutHost(theirs);
      return 'recheck';
    },
    asciiHosts: (c) => {
      const swap = (text) => { const h = hostText(text); return h && nonAscii(h.decoded) ? h.swap('h') : text; };
      return { input: swap(c.input), base: swap(c.base) };
    },
  },
];

function runOurs(list) {
  const request = list.map((c) => JSON.stringify(c)).join('\n') + '\n';
  const run = spawnSync(tool, [], { input: request, maxBuffer: 1 << 30, encoding: 'utf8' });
  if (run.status !== 0) {
    console.error(`url_lines failed: status ${run.status} ${run.stderr}`);
    process.exit(2);
  }
  const answers = run.stdout.trimEnd().split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
  if (answers.length !== list.length) {
    console.error(`url_lines answered ${answers.length} lines for ${list.length} inputs`);
    process.exit(2);
  }
  return answers.map((a) => (a.failure ? null : a.href ?? `<error ${a.error}>`));
}

const ours = runOurs(cases);
let agreed = 0;
const excused = new Map();
const disagreements = [];
const rechecks = [];
const excuse = (rule, d) => {
  const list = excused.get(rule.reason) ?? [];
  list.push(d);
  excused.set(rule.reason, list);
};
cases.forEach((c, i) => {
  const theirs = nodeHref(c);
  if (ours[i] === theirs) { ++agreed; return; }
  const d = { ...c, ours: ours[i], node: theirs };
  for (const rule of nodeFaults) {
    const verdict = rule.applies(c, ours[i], theirs);
    if (verdict === 'recheck') { rechecks.push({ rule, d, swapped: rule.asciiHosts(c) }); return; }
    if (verdict) { excuse(rule, d); return; }
  }
  disagreements.push(d);
});
if (rechecks.length > 0) {
  const again = runOurs(rechecks.map((r) => r.swapped));
  rechecks.forEach((r, i) => {
    if (again[i] === nodeHref(r.swapped)) excuse(r.rule, r.d);
    else disagreements.push(r.d);
  });
}

console.log(`node ${process.versions.node}, ada ${process.versions.ada}`);
console.log(`differential: ${cases.length} inputs (${seeds.length} conformance, ${MUTATIONS} mutations, seed ${SEED})`);
console.log(`agreed: ${agreed}`);
for (const [reason, list] of excused) {
  console.log(`excused (${list.length}): ${reason}`);
  for (const d of list.slice(0, 5)) console.log('  ' + JSON.stringify(d));
}
console.log(`disagreements: ${disagreements.length}`);
for (const d of disagreements) console.log('  ' + JSON.stringify(d));
process.exit(disagreements.length === 0 ? 0 : 1);
