// End-to-end scenarios of the webview layer: each runs a real application
// with real web views in its own process (the event loop ends the process),
// drives it from a test page served as local content, and ends with exit
// code 0 when every check held.
//
//   webview_scenarios NAME             runs one scenario
//   webview_scenarios expect CODE TEXT NAME
//                                      runs NAME in a child process and
//                                      checks its exit code and that its
//                                      standard error holds TEXT ("-": any)
#include <webview/app.h>

#include <rt/runtime.h>

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using webview::AppHandle;
using webview::Json;
using webview::PageCall;
using webview::Responder;
using webview::Status;
using webview::WindowOptions;

namespace {

std::thread::id g_main;
std::optional<AppHandle> g_app;
std::atomic<int> g_count{0};
std::mutex g_mu;
std::vector<std::string> g_failures;
std::map<std::string, std::string> g_pages;
Json g_last_admission;
int g_done_needed = 1;
int g_done = 0;
// Scenario-specific commands; answer true when taken.
std::function<bool(PageCall&)> g_extra;

void fail(const std::string& what) {
  std::lock_guard lock(g_mu);
  g_failures.push_back(what);
}

void finish() {
  std::lock_guard lock(g_mu);
  for (const auto& f : g_failures) std::fprintf(stderr, "FAIL: %s\n", f.c_str());
  if (!g_app->exit(g_failures.empty() ? 0 : 1)) _exit(4);
}

const char* kPageStart = R"JS(<!doctype html><meta charset="utf-8"><title>t</title><body><script>
)JS";

const char* kPageHead = R"JS(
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
)JS";

const char* kPageTail = R"JS(
})().then(() => shell.invoke('done', { ok: true }),
          e => shell.invoke('done', { ok: false, detail: String(e) + ' at ' + (e && e.stack) }));
</script></body>)JS";

// `api_global`: the page global that the application named for the API.
std::string page(const std::string& body, const std::string& api_global = "__TOVAK_SHELL__") {
  return kPageStart + ("const shell = window." + api_global + ";") + kPageHead + body + kPageTail;
}

rt::Task<void> answer_from_worker(Responder r) {
  r.resolve(std::this_thread::get_id() != g_main);
  co_return;
}

rt::Task<void> forget_on_worker(Responder r) {
  // Holds the responder for a while, then lets go without answering.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  (void)r;
  co_return;
}

template <class F>
void on_worker(F fn) {
  std::thread(std::move(fn)).detach();
}

bool handler(PageCall& call) {
  const std::string& n = call.name;
  const Json empty = Json::object();
  const Json& args = std::holds_alternative<Json>(call.payload) ? std::get<Json>(call.payload) : empty;
  if (n == "done") {
    if (!args.value("ok", false)) fail(call.window.label() + ": " + args.value("detail", std::string()));
    call.responder.resolve(nullptr);
    if (++g_done == g_done_needed) finish();
    return true;
  }
  if (g_extra && g_extra(call)) return true;
  if (n == "echo") {
    call.responder.resolve(args);
  } else if (n == "on_main") {
    call.responder.resolve(std::this_thread::get_id() == g_main);
  } else if (n == "on_task") {
    rt::Runtime::shared().spawn(answer_from_worker(call.responder), nullptr);
  } else if (n == "task_forgets") {
    rt::Runtime::shared().spawn(forget_on_worker(call.responder), nullptr);
  } else if (n == "throws") {
    throw std::runtime_error("boom");
  } else if (n == "twice") {
    call.responder.resolve("first");
    call.responder.resolve("second");
    call.responder.reject("third");
  } else if (n == "forgotten") {
    // Taken, never answered, nothing kept.
  } else if (n == "declined") {
    return false;
  } else if (n == "count") {
    call.responder.resolve(++g_count);
  } else if (n == "bytes") {
    if (!std::holds_alternative<std::string>(call.payload)) {
      call.responder.reject("not a byte body");
    } else {
      Json bytes = Json::array();
      for (unsigned char c : std::get<std::string>(call.payload)) bytes.push_back(c);
      call.responder.resolve(bytes);
    }
  } else if (n == "admission") {
    call.responder.resolve(g_last_admission);
  } else {
    return false;
  }
  return true;
}

// The names these scenarios give the layer; "names" gives it others.
webview::LayerNames today_names() {
  return {.local_scheme = "tovak",
          .message_handler = "tovakIpc",
          .api_global = "__TOVAK_SHELL__",
          .event_global = "__TOVAK_SHELL_EVENT__",
          .key_placeholder = "__TOVAK_INVOKE_KEY__",
          .version_command = "tovak_webview_version"};
}

webview::LayerNames acme_names() {
  return {.local_scheme = "acme",
          .message_handler = "acmeBridge",
          .api_global = "__ACME__",
          .event_global = "__ACME_EVENTS__",
          .key_placeholder = "ACME_KEY_GOES_HERE",
          .version_command = "acme_layer_version"};
}

webview::AppConfig config(const std::string& scenario = "") {
  webview::AppConfig c;
  c.names = scenario == "names" ? acme_names() : today_names();
  c.identifier = "io.tovak.test.webview";
  c.product_name = "WebviewTest";
  c.version = "9.8.7";
  c.page_api_scripts = {std::string(webview::page_api_script())};
  c.local_content = [](std::string_view path) -> std::optional<std::string> {
    auto it = g_pages.find(std::string(path));
    if (it == g_pages.end()) return std::nullopt;
    return it->second;
  };
  c.admit = [](const webview::Admission& a) -> std::optional<std::string> {
    g_last_admission = {{"key", a.key},     {"window", a.window_label}, {"webview", a.webview_label},
                        {"local", a.local}, {"url", a.url}};
    if (a.key == "refused_cmd" || !a.local) {
      return "Command " + std::string(a.key) + " not allowed by ACL";
    }
    return std::nullopt;
  };
  // A 2 x 2 icon, so the default-icon path runs.
  c.icon_rgba = std::vector<std::uint8_t>(16, 0x80);
  c.icon_width = 2;
  c.icon_height = 2;
  return c;
}

WindowOptions local_window(std::string label, std::string path) {
  WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(path);
  o.local = true;
  o.title = "Title of " + o.label;
  return o;
}

// --- scenarios -------------------------------------------------------------

struct Scenario {
  const char* name;
  std::function<Status(AppHandle&)> setup;
};

Status main_window(AppHandle& app) {
  auto w = app.build_window(local_window("main", "/index.html"));
  if (!w) return base::unexpected(w.error());
  return {};
}

const char* kBridgePage = R"JS(
const notAllowed = k => ({ err: 'Command ' + k + ' not allowed by ACL' });
const notFound = k => ({ err: 'Command ' + k + ' not found' });
const cases = [
  ['echo', { a: 1, s: 'x\u2028y\u2029<\/script>', n: null, u: 'سلام' }, { ok: { a: 1, n: null, s: 'x\u2028y\u2029<\/script>', u: 'سلام' } }],
  ['echo', undefined, { ok: {} }],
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
for (const [cmd, args, want] of cases) eq(await outcome(shell.invoke(cmd, args)), want, cmd);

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
)JS";

const char* kKeyPage = R"JS(
if (location.search === '?again') {
  // The held calls of the first document were let go with it.
  eq(await shell.invoke('echo', { again: true }), { again: true }, 'after a reload');
  return;
}
const raw = window.webkit.messageHandlers.tovakIpc;
const before = await shell.invoke('count');
const forged = [
  () => raw.postMessage('{"cmd":"count","args":{}}'),
  () => raw.postMessage('00000000000000000000000000000000{"cmd":"count","args":{}}'),
  () => raw.postMessage('__TOVAK_INVOKE_KEY__{"cmd":"count","args":{}}'),
  () => raw.postMessage({ cmd: 'count', args: {} }),
  () => raw.postMessage(''),
];
for (let i = 0; i < forged.length; i++) {
  check(!(await settles(forged[i](), 300)), 'forged call ' + i + ' was answered');
}
eq(await shell.invoke('count'), before + 1, 'forged calls had an effect');

// The key cannot be read back from the page's side.
check(Object.isFrozen(shell), 'the api object is not frozen');
window.__TOVAK_SHELL__ = null;
check(window.__TOVAK_SHELL__ === shell, 'the api can be replaced');
try { delete window.__TOVAK_SHELL__; } catch (e) {}
check(window.__TOVAK_SHELL__ === shell, 'the api can be deleted');
const sources = [shell.invoke, shell.listen, shell.unlisten, window.__TOVAK_SHELL_EVENT__].map(String).join('\n');
check(!/[0-9a-f]{32}/.test(sources), 'a function source shows the key');
check(!/[0-9a-f]{32}/.test(JSON.stringify(shell)), 'the api object shows the key');
// Replacing the page's JSON and Promise helpers does not expose the key.
let seen = '';
const realStringify = JSON.stringify;
JSON.stringify = function (v) { const s = realStringify.apply(JSON, arguments); seen += s; return s; };
String.prototype.concat = function () { seen += this; return ''; };
eq(await shell.invoke('echo', { x: 1 }), { x: 1 }, 'echo after replacing helpers');
JSON.stringify = realStringify;
check(!/[0-9a-f]{32}/.test(seen), 'a replaced helper saw the key');
location.search = '?again';
await new Promise(() => {});
)JS";

// Under names of the application's choosing, every piece of the bridge
// answers to them and to no other.
const char* kNamesPage = R"JS(
check(Object.isFrozen(shell) && typeof shell.invoke === 'function', 'the api under the chosen global');
eq(typeof window.__TOVAK_SHELL__, 'undefined', 'the api under another global');
const handlers = window.webkit.messageHandlers;
check(!!handlers.acmeBridge && !handlers.tovakIpc, 'the chosen message handler alone');
eq(location.href, 'acme://localhost/index.html', 'local content on the chosen scheme');
eq((await fetch('/style.css')).status, 200, 'a local fetch on the chosen scheme');
eq(await shell.invoke('echo', { a: 1 }), { a: 1 }, 'a call');
eq((await shell.invoke('admission')).local, true, 'the chosen scheme is local content');
eq(await shell.invoke('plugin:app|acme_layer_version'), '1.0.0', 'the chosen version command');
eq(await outcome(shell.invoke('plugin:app|tovak_webview_version')),
   { err: 'Command plugin:app|tovak_webview_version not found' }, 'another version command');
const before = await shell.invoke('count');
check(!(await settles(handlers.acmeBridge.postMessage('ACME_KEY_GOES_HERE{"cmd":"count","args":{}}'), 300)),
      'the placeholder served as the key');
eq(await shell.invoke('count'), before + 1, 'the placeholder call had an effect');
const got = new Promise(resolve => shell.listen('ping', e => resolve(e.payload)));
await sleep(50);
await shell.invoke('plugin:event|emit', { event: 'ping', payload: { n: 1 } });
eq(await Promise.race([got, sleep(3000).then(() => 'none')]), { n: 1 },
   'an event through the chosen event global');
)JS";

const char* kIframePage = R"JS(
function frameMain() {
  const r = { api: typeof window.__TOVAK_SHELL__ };
  try { r.parentApi = typeof parent.__TOVAK_SHELL__.invoke; } catch (e) { r.parentApi = 'blocked'; }
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tovakIpc;
  if (h) {
    h.postMessage('{"cmd":"count","args":{}}');
    h.postMessage({ cmd: 'count' });
  }
  parent.postMessage(r, '*');
}
const before = await shell.invoke('count');
const report = new Promise(resolve => window.addEventListener('message', e => resolve(e.data)));
const frame = document.createElement('iframe');
frame.sandbox = 'allow-scripts';
frame.srcdoc = '<script>(' + frameMain.toString() + ')()<\/script>';
document.body.appendChild(frame);
const r = await report;
eq(r.api, 'undefined', 'the frame got the api');
eq(r.parentApi, 'blocked', 'the frame reached the top frame api');
await sleep(300);
eq(await shell.invoke('count'), before + 1, 'a call from the frame had an effect');
)JS";

const char* kLocalPage = R"JS(
const page = await fetch('/index.html');
eq(page.status, 200, 'local page status');
check(page.headers.get('content-type').startsWith('text/html'), 'local page type');
check((await page.text()).includes('local page status'), 'local page body');
eq((await fetch('/missing.html')).status, 404, 'missing page');
eq((await fetch('/index.html.bak')).status, 404, 'other path');
eq((await fetch('/style.css')).headers.get('content-type'), 'text/css', 'css type');
)JS";

const char* kEventsPage = R"JS(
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
)JS";

// Numbers read the same whether a call travels as JSON text or flat (a
// long string in the arguments sends it flat): what the native side sees is
// what the JSON reader makes of the text JSON.stringify writes. Integers
// past 64 bits are read as floats, never refused.
const char* kNumbersPage = R"JS(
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
)JS";

// A message without the key is dropped after a look at its first
// characters only: the bridge makes no copy of a large one. The engine
// itself takes several times a message's size to carry it into this
// process, so "keyless_memory" runs two fresh processes: one posts the
// message to a handler of the test's own that does nothing with it (what
// the engine takes), the other posts it to the bridge without the key. The
// bridge may add only a little to the engine's share. Each measures the
// peak of its resident memory from just before the post until a later call.
constexpr long long kKeylessSize = 150LL * 1024 * 1024;

const char* kKeylessPage = R"JS(
const size = Number(new URLSearchParams(location.search).get('size'));
const big = 'k'.repeat(size);
await shell.invoke('peak_reset');
if (location.search.includes('engine')) {
  await window.webkit.messageHandlers.tovakProbe.postMessage(big);
} else {
  check(!(await settles(window.webkit.messageHandlers.tovakIpc.postMessage(big), 300)),
        'the keyless call was answered');
}
await shell.invoke('peak_report');
eq(await shell.invoke('echo', { after: true }), { after: true }, 'a call after it');
)JS";

// Resident memory of this process, in bytes, from /proc/self/status.
long long status_bytes(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long long kb = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atoll(line + n + 1);
  }
  std::fclose(f);
  return kb < 0 ? -1 : kb * 1024;
}

Status keyless_window(AppHandle& app, const std::string& into) {
  g_pages["/index.html"] = page(kKeylessPage);
  static long long base = 0;
  g_extra = [](PageCall& call) {
    if (call.name == "peak_reset") {
      // Writing 5 resets the peak resident size to the current one.
      FILE* f = std::fopen("/proc/self/clear_refs", "w");
      bool reset = f && std::fputs("5", f) >= 0;
      if (f && std::fclose(f) != 0) reset = false;
      base = reset ? status_bytes("VmRSS") : -1;
      if (base < 0) call.responder.reject("cannot reset the peak resident size");
      else call.responder.resolve(nullptr);
      return true;
    }
    if (call.name == "peak_report") {
      std::fprintf(stderr, "peak growth: %lld\n", status_bytes("VmHWM") - base);
      call.responder.resolve(nullptr);
      return true;
    }
    return false;
  };
  auto w = app.build_window(
      local_window("main", "/index.html?into=" + into + "&size=" + std::to_string(kKeylessSize)));
  if (!w) return base::unexpected(w.error());
  return w->with_webview([](WebKitWebView* view) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tovakProbe",
                                                                            nullptr);
    // Takes the message and lets go of the reply, which answers it.
    g_signal_connect(manager, "script-message-with-reply-received::tovakProbe",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                    gpointer) noexcept -> gboolean { return TRUE; }),
                     nullptr);
  });
}

std::vector<Scenario> scenarios() {
  return {
      {"bridge",
       [](AppHandle& app) {
         g_pages["/index.html"] = page(kBridgePage);
         auto o = local_window("main", "/index.html");
         // The window's own scripts run after the layer's API is in place.
         o.init_scripts = {"window.__initSaw = typeof window.__TOVAK_SHELL__;", "window.__initOrder = 2;"};
         auto w = app.build_window(o);
         if (!w) return Status(base::unexpected(w.error()));
         return Status();
       }},
      {"key",
       [](AppHandle& app) {
         g_pages["/index.html"] = page(kKeyPage);
         return main_window(app);
       }},
      {"names",
       [](AppHandle& app) {
         g_pages["/index.html"] = page(kNamesPage, "__ACME__");
         g_pages["/style.css"] = "body{}";
         return main_window(app);
       }},
      {"iframe",
       [](AppHandle& app) {
         g_pages["/index.html"] = page(kIframePage);
         return main_window(app);
       }},
      {"local",
       [](AppHandle& app) {
         g_pages["/index.html"] = page(kLocalPage);
         g_pages["/style.css"] = "body{}";
         return main_window(app);
       }},
      {"events",
       [](AppHandle& app) {
         g_pages["/index.html"] = page(kEventsPage);
         g_done_needed = 2;
         static int ready = 0, unlistened = 0;
         g_extra = [](PageCall& call) {
           auto emit_ping = [] {
             // From another thread, as a task would.
             on_worker([] {
               webview::OrderedJson payload;
               payload["z"] = 1;
               payload["a"] = "\u2028</script>\"'";
               payload["n"] = {1, 2};
               if (!g_app->emit("ping", payload)) fail("emit failed");
             });
           };
           if (call.name == "ready") {
             call.responder.resolve(nullptr);
             if (++ready == 2) emit_ping();
             return true;
           }
           if (call.name == "unlistened") {
             call.responder.resolve(nullptr);
             if (++unlistened == 2) emit_ping();
             return true;
           }
           return false;
         };
         for (const char* label : {"main", "second"}) {
           auto w = app.build_window(local_window(label, std::string("/index.html?w=") + label));
           if (!w) return Status(base::unexpected(w.error()));
         }
         return Status();
       }},
      {"windows",
       [](AppHandle& app) -> Status {
         g_pages["/index.html"] = page(R"JS(
const r = await shell.invoke('win_ops');
eq(r, { decorated: false, focus: true, gone_show: 'the window no longer exists',
        gone_url: 'the window no longer exists', order: true, second: true, taken: true,
        url: 'tovak://localhost/index.html' },
   'window operations from a worker');
await shell.invoke('maximize');
await until(async () => await shell.invoke('plugin:window|is_maximized'), 'maximized');
await shell.invoke('plugin:window|internal_toggle_maximize');
await until(async () => !(await shell.invoke('plugin:window|is_maximized')), 'unmaximized');
await shell.invoke('fullscreen', { on: true });
await until(async () => await shell.invoke('plugin:window|is_fullscreen'), 'fullscreen');
await shell.invoke('fullscreen', { on: false });
await until(async () => !(await shell.invoke('plugin:window|is_fullscreen')), 'left fullscreen');
const s = await shell.invoke('plugin:window|scale_factor');
await shell.invoke('resize', { width: 500, height: 400 });
let size;
await until(async () => JSON.stringify(size = await shell.invoke('plugin:window|inner_size')) ===
            JSON.stringify({ height: 400 * s, width: 500 * s }) || undefined, () => 'inner size 500 x 400, last ' + JSON.stringify(size));
eq(await shell.invoke('plugin:window|is_decorated'), false, 'decorations');
eq(await shell.invoke('plugin:window|is_visible'), true, 'visible');
)JS");
         static std::atomic<bool> focused{false};
         auto made = app.build_window(local_window("main", "/index.html"));
         if (!made) return base::unexpected(made.error());
         auto main = *made;
         (void)main.on_window_event([](const webview::WindowEvent& e) {
           if (e.kind == webview::WindowEvent::Kind::Focused && e.focused) focused = true;
         });
         // On the main thread: a taken label fails, the registry finds windows.
         auto again = app.build_window(local_window("main", "/index.html"));
         if (again || again.error().find("already exists") == std::string::npos) {
           return base::unexpected(std::string("a taken label was accepted"));
         }
         if (!app.get_window("main") || app.get_window("nope")) {
           return base::unexpected(std::string("the registry is wrong"));
         }
         // The configured icon is every window's default icon.
         GList* icons = gtk_window_get_default_icon_list();
         bool icon_ok = icons && gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)) == 2 &&
                        gdk_pixbuf_get_has_alpha(GDK_PIXBUF(icons->data));
         g_list_free(icons);
         if (!icon_ok) return base::unexpected(std::string("the default icon is not set"));
         // Managed state keeps the first registration of a type.
         if (!app.manage(std::make_shared<int>(1)) || app.manage(std::make_shared<int>(2)) ||
             *app.state<int>() != 1 || app.state<double>()) {
           return base::unexpected(std::string("managed state is wrong"));
         }
         g_extra = [](PageCall& call) {
           auto w = call.window;
           auto r = call.responder;
           const Json args = std::holds_alternative<Json>(call.payload) ? std::get<Json>(call.payload) : Json();
           if (call.name == "maximize") {
             on_worker([w, r] { r.resolve(static_cast<bool>(w.maximize())); });
           } else if (call.name == "fullscreen") {
             bool on = args.value("on", false);
             on_worker([w, r, on] { r.resolve(static_cast<bool>(w.set_fullscreen(on))); });
           } else if (call.name == "resize") {
             double width = args.value("width", 0.0), height = args.value("height", 0.0);
             on_worker([w, r, width, height] { r.resolve(static_cast<bool>(w.set_inner_size(width, height))); });
           } else if (call.name == "win_ops") {
             auto app = call.app;
             on_worker([w, r, app] {
               Json out;
               auto url = w.url();
               out["url"] = url ? *url : "error: " + url.error();
               // Requests from one thread reach the window in the order made.
               auto seen = std::make_shared<std::vector<int>>();
               for (int i = 0; i < 300; ++i) {
                 (void)w.with_webview([seen, i](WebKitWebView*) { seen->push_back(i); });
                 (void)w.set_decorations(i % 2 == 0);
               }
               std::promise<std::pair<bool, bool>> checked;
               (void)w.with_webview([&](WebKitWebView* view) {
                 bool order = seen->size() == 300;
                 for (int i = 0; order && i < 300; ++i) order = (*seen)[i] == i;
                 GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
                 checked.set_value({order, gtk_window_get_decorated(GTK_WINDOW(top)) != FALSE});
               });
               auto [order, decorated] = checked.get_future().get();
               out["order"] = order;
               out["decorated"] = decorated;
               out["taken"] = !app.build_window(local_window("main", "/index.html"));
               auto second = app.build_window(local_window("second", "/index.html"));
               out["second"] = second && app.get_window("second").has_value();
               if (second) {
                 (void)second->close();
                 for (int i = 0; i < 200 && app.get_window("second"); ++i) {
                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                 }
                 auto shown = second->show();
                 out["gone_show"] = shown ? "delivered" : shown.error();
                 auto gone = second->url();
                 out["gone_url"] = gone ? *gone : gone.error();
               }
               (void)w.set_focus();
               for (int i = 0; i < 300 && !focused; ++i) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
               }
               out["focus"] = focused.load();
               r.resolve(out);
             });
           } else {
             return false;
           }
           return true;
         };
         return {};
       }},
      {"exit_code",
       [](AppHandle& app) {
         g_pages["/index.html"] = page("await shell.invoke('exit_with', { code: 7 }); await sleep(5000);");
         g_extra = [](PageCall& call) {
           if (call.name != "exit_with") return false;
           auto app = call.app;
           auto r = call.responder;
           on_worker([app, r] {
             r.resolve(nullptr);
             if (!app.exit(7)) _exit(5);
           });
           return true;
         };
         return main_window(app);
       }},
      {"last_window",
       [](AppHandle& app) {
         g_pages["/index.html"] = page("await shell.invoke('close_me'); await sleep(5000);");
         g_extra = [](PageCall& call) {
           if (call.name != "close_me") return false;
           auto w = call.window;
           auto r = call.responder;
           on_worker([w, r] {
             r.resolve(nullptr);
             if (!w.close()) _exit(5);
           });
           return true;
         };
         return main_window(app);
       }},
      {"clear_data",
       [](AppHandle& app) {
         g_pages["/index.html"] = page(R"JS(
const tries = Number(new URLSearchParams(location.search).get('try') || 0);
if (tries === 0) {
  localStorage.setItem('k', 'v');
  eq(localStorage.getItem('k'), 'v', 'stored');
  await shell.invoke('clear');
} else if (localStorage.getItem('k') === null) {
  // Website data is kept in the application's own folders.
  eq(await shell.invoke('data_dirs'), true, 'website data folders');
  return;
}
check(tries < 40, 'website data was not cleared');
await sleep(100);
location.search = '?try=' + (tries + 1);
await new Promise(() => {});
)JS");
         g_extra = [](PageCall& call) {
           if (call.name == "data_dirs") {
             auto r = call.responder;
             on_worker([r] {
               auto in = [](const char* var) {
                 return std::string(std::getenv(var)) + "/io.tovak.test.webview";
               };
               bool found = false;
               for (int i = 0; i < 200 && !found; ++i) {
                 found = g_file_test(in("XDG_DATA_HOME").c_str(), G_FILE_TEST_IS_DIR) &&
                         g_file_test(in("XDG_CACHE_HOME").c_str(), G_FILE_TEST_IS_DIR);
                 if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
               }
               std::string stray = std::string(std::getenv("XDG_DATA_HOME")) + "/storage";
               r.resolve(found && !g_file_test(stray.c_str(), G_FILE_TEST_EXISTS));
             });
             return true;
           }
           if (call.name != "clear") return false;
           auto w = call.window;
           auto r = call.responder;
           on_worker([w, r] { r.resolve(static_cast<bool>(w.clear_all_browsing_data())); });
           return true;
         };
         return main_window(app);
       }},
      {"numbers",
       [](AppHandle& app) {
         g_pages["/index.html"] = page(kNumbersPage);
         g_extra = [](PageCall& call) {
           if (call.name != "number_seen") return false;
           const Json& args = std::get<Json>(call.payload);
           call.responder.resolve(args.at("n").dump());
           return true;
         };
         return main_window(app);
       }},
      {"keyless_engine", [](AppHandle& app) { return keyless_window(app, "engine"); }},
      {"keyless_bridge", [](AppHandle& app) { return keyless_window(app, "bridge"); }},
      {"setup_fails", [](AppHandle&) { return Status(base::unexpected(std::string("no luck"))); }},
  };
}

int run_scenario(const std::string& name) {
  if (name == "no_display") {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    auto app = webview::Builder(config()).build();
    if (app) {
      std::fprintf(stderr, "FAIL: build() without a display succeeded\n");
      return 1;
    }
    std::fprintf(stderr, "build error: %s\n", app.error().c_str());
    return 0;
  }
  for (auto& s : scenarios()) {
    if (name != s.name) continue;
    g_main = std::this_thread::get_id();
    auto built = webview::Builder(config(name)).on_page_command(handler).setup(s.setup).build();
    if (!built) {
      std::fprintf(stderr, "FAIL: build: %s\n", built.error().c_str());
      return 1;
    }
    g_app = built->handle();
    g_timeout_add_seconds(60, [](gpointer) -> gboolean {
      std::fprintf(stderr, "FAIL: timed out\n");
      std::fflush(stderr);
      _exit(3);
    }, nullptr);
    built->run();
  }
  std::fprintf(stderr, "unknown scenario %s\n", name.c_str());
  return 2;
}

// Runs a scenario in a child process; answers its wait status and keeps
// its standard error in `err`, which it also passes on.
int run_child(const std::string& name, std::string& err) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    execl("/proc/self/exe", "webview_scenarios", name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::fputs(err.c_str(), stderr);
  return status;
}

// Runs a scenario in a child process, checks its exit code and stderr.
int expect(int code, const std::string& text, const std::string& name) {
  std::string err;
  const int status = run_child(name, err);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != code) {
    std::fprintf(stderr, "FAIL: %s ended with status %d, want exit code %d\n", name.c_str(), status, code);
    return 1;
  }
  if (text != "-" && err.find(text) == std::string::npos) {
    std::fprintf(stderr, "FAIL: %s: standard error lacks \"%s\"\n", name.c_str(), text.c_str());
    return 1;
  }
  return 0;
}

// The peak growth that a keyless scenario reported, or -1.
long long keyless_peak(const std::string& name) {
  std::string err;
  const int status = run_child(name, err);
  const auto at = err.find("peak growth: ");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) return -1;
  return std::atoll(err.c_str() + at + 13);
}

int keyless_memory() {
  const long long engine = keyless_peak("keyless_engine");
  const long long bridge = keyless_peak("keyless_bridge");
  if (engine < 0 || bridge < 0) {
    std::fprintf(stderr, "FAIL: a keyless scenario did not report its peak\n");
    return 1;
  }
  if (bridge - engine >= kKeylessSize / 4) {
    std::fprintf(stderr,
                 "FAIL: a keyless message of %lld bytes raised the peak by %lld bytes, the engine "
                 "alone by %lld\n",
                 kKeylessSize, bridge, engine);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "expect") return expect(std::atoi(argv[2]), argv[3], argv[4]);
  if (argc == 2 && std::string(argv[1]) == "keyless_memory") return keyless_memory();
  if (argc != 2) {
    std::fprintf(stderr, "usage: webview_scenarios NAME | expect CODE TEXT NAME\n");
    return 2;
  }
  return run_scenario(argv[1]);
}
