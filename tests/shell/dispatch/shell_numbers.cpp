// Large numbers from a page reach the shell's commands through the real
// bridge and the real command dispatch: a real window and web view, the
// built-in permission table in front of the dispatch, and a stand-in
// spd-say on the search path. JSON.stringify writes whole numbers below
// 1e21 without an exponent, so 2^64 or 1e20 arrive as integers too long for
// 64 bits; they are read as floats and each command's own rules apply. Every
// case is sent twice: as JSON text, and flat (a long extra string, which no
// command reads, makes the call travel flat). Ends with exit code 0 when
// every check held.
#include "app_config.h"
#include "dispatch.h"
#include "update_slot.h"

#include <context/app_context.h>
#include <webview/app.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using webview::AppHandle;
using webview::Json;
using webview::PageCall;
using webview::Status;

std::optional<tovak::AppContext> g_context;
std::optional<AppHandle> g_app;
std::string g_calls_file;

constexpr const char* kPage = R"JS(<!doctype html><body><script>
const shell = window.__TOVAK_SHELL__;
const sleep = ms => new Promise(r => setTimeout(r, ms));
async function outcome(p) { try { return { ok: await p }; } catch (e) { return { err: e }; } }
const pad = 'x'.repeat(20000);
const ways = [['as JSON text', {}], ['flat', { pad }]];
(async () => {
  const failures = [];
  const eq = (got, want, what) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) {
      failures.push(what + ': got ' + JSON.stringify(got) + ', want ' + JSON.stringify(want));
    }
  };
  let seen = [];
  await shell.listen('big-number', e => seen.push(e.payload));
  for (const [index, [way, extra]] of ways.entries()) {
    eq(await outcome(shell.invoke('tovak_update_begin', { filename: 'a.AppImage', total: 2 ** 64, ...extra })),
       { err: 'invalid args `total` for command `tovak_update_begin`: invalid type: floating point ' +
              '`1.8446744073709552e+19`, expected an unsigned 64-bit integer' },
       'tovak_update_begin ' + way);

    eq(await outcome(shell.invoke('tovak_window_ctl', { op: 'size', width: 1e20, height: -1e20, ...extra })),
       { ok: null }, 'tovak_window_ctl ' + way);
    eq(await shell.invoke('test_size'), [7680, 240], 'window size after tovak_window_ctl ' + way);

    const word = 'word' + index;
    const speak = await outcome(shell.invoke('tts_speak', { text: word, rate: 1e20, ...extra }));
    eq(speak, { ok: null }, 'tts_speak ' + way);
    const spoken = '-r 100 -- ' + word;
    let calls = [];
    for (let i = 0; 'ok' in speak && i < 200 && !calls.includes(spoken); i++) {
      await sleep(25);
      calls = await shell.invoke('test_spoken');
    }
    eq(calls.filter(c => c !== '-C').pop(), spoken, 'spd-say for tts_speak ' + way);

    seen = [];
    const payload = extra.pad ? 2 ** 64 : { n: -1e20, total: 2 ** 64 };
    const emitted = await outcome(shell.invoke('plugin:event|emit', { event: 'big-number', payload, ...extra }));
    eq(emitted, { ok: null }, 'plugin:event|emit ' + way);
    for (let i = 0; 'ok' in emitted && i < 200 && seen.length === 0; i++) await sleep(25);
    eq(seen, [payload], 'payload delivered by plugin:event|emit ' + way);
  }
  return failures;
})().then(f => shell.invoke('test_done', { failures: f }),
          e => shell.invoke('test_done', { failures: [String(e)] }));
</script></body>)JS";

int g_status = 0;

bool handler(PageCall& call) {
  if (call.name == "test_size") {
    auto window = call.window;
    auto responder = call.responder;
    (void)window.with_webview([responder](WebKitWebView* view) {
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), &width, &height);
      responder.resolve(Json::array({width, height}));
    });
    return true;
  }
  if (call.name == "test_spoken") {
    Json lines = Json::array();
    std::ifstream in(g_calls_file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    call.responder.resolve(lines);
    return true;
  }
  if (call.name == "test_done") {
    for (const auto& f : std::get<Json>(call.payload).at("failures")) {
      std::fprintf(stderr, "FAIL: %s\n", f.get<std::string>().c_str());
      g_status = 1;
    }
    call.responder.resolve(nullptr);
    std::fflush(stderr);
    if (!g_app->exit(g_status)) _exit(4);
    return true;
  }
  return tovak::dispatch_command(call);
}

webview::AppConfig config() {
  const tovak::AppContext& ctx = *g_context;
  webview::AppConfig c;
  c.names = tovak::layer_names();
  c.identifier = ctx.config.identifier;
  c.product_name = ctx.config.product_name;
  c.version = ctx.config.version;
  c.page_api_scripts = ctx.page_api_scripts;
  c.local_content = [](std::string_view path) -> std::optional<std::string> {
    if (path == "/test.html") return std::string(kPage);
    return std::nullopt;
  };
  c.admit = [](const webview::Admission& a) -> std::optional<std::string> {
    // The test's own calls, from the test page only.
    if (a.key.starts_with("test_") && a.local) return std::nullopt;
    return g_context->permissions.check(a.key, a.window_label, a.webview_label, a.local, a.url);
  };
  return c;
}

Status setup(AppHandle& app) {
  app.manage(std::make_shared<tovak::UpdateSlot>());
  webview::WindowOptions o;
  o.label = "main";
  o.url = "/test.html";
  o.local = true;
  // A hidden window takes the size it asks for; a shown one would be cut
  // down to the virtual screen by the window manager.
  o.visible = false;
  auto w = app.build_window(std::move(o));
  if (!w) return base::unexpected(w.error());
  return {};
}

// A spd-say that writes each call's arguments as one line.
bool install_engine(const std::string& dir) {
  const std::string engine = dir + "/spd-say";
  std::ofstream script(engine);
  script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << g_calls_file << "'\n";
  script.close();
  if (!script || g_chmod(engine.c_str(), 0700) != 0) return false;
  const char* path = std::getenv("PATH");
  return setenv("PATH", (dir + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1) == 0;
}

}  // namespace

int main() {
  // Under the home folder, which the display wrapper makes per run and removes.
  std::string dir_template = std::string(g_get_home_dir()) + "/shell-numbers.XXXXXX";
  const char* dir = g_mkdtemp(dir_template.data());
  if (!dir) {
    std::fprintf(stderr, "FAIL: no temporary folder\n");
    return 1;
  }
  g_calls_file = std::string(dir) + "/calls";
  if (!install_engine(dir)) {
    std::fprintf(stderr, "FAIL: cannot install the stand-in spd-say\n");
    return 1;
  }
  g_context.emplace(tovak::build_app_context());
  auto built = webview::Builder(config()).on_page_command(handler).setup(setup).build();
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
