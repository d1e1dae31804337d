// End-to-end scenarios of the webview layer: each runs a real application
// with real web views in its own process (the event loop ends the process),
// drives it from a test page served as local content (the scripts in
// pages/), and ends with exit code 0 when every check held. Each is a test
// that runs this program again as `webview_scenarios --scenario NAME`.
#include "real_view.h"

#include <async-runtime/runtime.h>
#include <webview-app/app.h>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using webview_app::AppHandle;
using webview_app::Json;
using webview_app::PageCall;
using webview_app::Responder;
using webview_app::Status;
using webview_app::WindowOptions;

namespace {

std::thread::id g_main;
std::optional<AppHandle> g_app;
std::atomic<int> g_count{0};
std::map<std::string, std::string> g_pages;
Json g_last_admission;
int g_done_needed = 1;
int g_done = 0;
// Scenario-specific commands; answer true when taken.
std::function<bool(PageCall&)> g_extra;

using real_view::fail;
void finish() { real_view::finish(*g_app); }

const char* kPageStart = R"JS(<!doctype html><meta charset="utf-8"><title>t</title><body><script>
)JS";

const std::string kPageHead = real_view::page_file(TEST_PAGES_DIR, "prelude.js");

const char* kPageTail = R"JS(
})().then(() => shell.invoke('done', { ok: true }),
          e => shell.invoke('done', { ok: false, detail: String(e) + ' at ' + (e && e.stack) }));
</script></body>)JS";

// `api_global`: the page global that the application named for the API.
std::string page(const std::string& body, const std::string& api_global = "__TOVAK_SHELL__") {
  return kPageStart + ("const shell = window." + api_global + ";") + kPageHead + body + kPageTail;
}

async_runtime::Task<void> answer_from_worker(Responder r) {
  r.resolve(std::this_thread::get_id() != g_main);
  co_return;
}

async_runtime::Task<void> forget_on_worker(Responder r) {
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
    async_runtime::Runtime::shared().spawn(answer_from_worker(call.responder), nullptr);
  } else if (n == "task_forgets") {
    async_runtime::Runtime::shared().spawn(forget_on_worker(call.responder), nullptr);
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
webview_app::LayerNames today_names() {
  return {.local_scheme = "tovak",
          .message_handler = "tovakIpc",
          .api_global = "__TOVAK_SHELL__",
          .event_global = "__TOVAK_SHELL_EVENT__",
          .key_placeholder = "__TOVAK_INVOKE_KEY__",
          .version_command = "tovak_webview_version"};
}

webview_app::LayerNames acme_names() {
  return {.local_scheme = "acme",
          .message_handler = "acmeBridge",
          .api_global = "__ACME__",
          .event_global = "__ACME_EVENTS__",
          .key_placeholder = "ACME_KEY_GOES_HERE",
          .version_command = "acme_layer_version"};
}

webview_app::AppConfig config(const std::string& scenario = "") {
  webview_app::AppConfig c;
  c.names = scenario == "names" ? acme_names() : today_names();
  c.identifier = "io.tovak.test.webview";
  c.product_name = "WebviewTest";
  c.version = "9.8.7";
  c.page_api_scripts = {std::string(webview_app::page_api_script())};
  // A script given the key, as the page API is, that hands the keyed handler
  // to the page so that it can post what the API never would.
  if (scenario == "keyed") {
    c.page_api_scripts.push_back(
        "window.__keyedHandler = window.webkit.messageHandlers['tovakIpc_' + '__TOVAK_INVOKE_KEY__'];");
  }
  c.local_content = [](std::string_view path) -> std::optional<std::string> {
    auto it = g_pages.find(std::string(path));
    if (it == g_pages.end()) return std::nullopt;
    return it->second;
  };
  c.admit = [](const webview_app::Admission& a) -> std::optional<std::string> {
    g_last_admission = {{"key", a.key},
                        {"window", a.window_label},
                        {"webview", a.webview_label},
                        {"local", a.local},
                        {"url", a.url}};
    // Besides local content, the pages of one https host are admitted: the
    // documents scenario tells them from the pages of another host.
    const bool own = a.local || a.url.starts_with("https://web.tovak.ir/");
    if (a.key == "refused_cmd" || !own) {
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

// How a call to `echo` from the page now shown in `w` fared: "admitted", or
// the refusal's text. From a thread other than the main one.
std::string echo_from(const webview_app::Window& w) {
  const std::string started = real_view::evaluate(
      w,
      "window.__echo = 'pending'; window.__TOVAK_SHELL__.invoke('echo', {}).then("
      "() => { window.__echo = 'admitted'; }, e => { window.__echo = String(e); }); 'started'");
  if (started != "started") return started;
  for (int i = 0; i < 500; ++i) {
    std::string now = real_view::evaluate(w, "window.__echo");
    if (now != "pending") return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "<no answer>";
}

// Navigates the window by script and waits until the new document is there.
bool go(const webview_app::Window& w, const std::string& how, const std::string& address) {
  (void)real_view::evaluate(w, "setTimeout(() => { " + how + " }, 0); 'going'");
  for (int i = 0; i < 500; ++i) {
    if (real_view::evaluate(w, "location.href + document.readyState") == address + "complete") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

constexpr const char* kRefused = "Command echo not allowed by ACL";

// What the layer judges a call by: the address of the document that sent it,
// as the layer's own script world registered it, whatever the page does.
void check_documents(const webview_app::Window& w) {
  auto expect = [](const std::string& what, const std::string& got, const std::string& want) {
    if (got != want) fail(what + ": got " + got + ", want " + want);
  };
  const std::string own = "https://web.tovak.ir/a.html";
  const std::string foreign = "https://evil.example/a.html";
  if (!go(w, "location.href = '" + own + "';", own)) fail("the own page did not load");
  expect("own page", echo_from(w), "admitted");

  // The registration's handler is not there for the page, nor for a frame
  // of its own origin.
  expect("the handler in the page",
         real_view::evaluate(w, "typeof window.webkit.messageHandlers.tovakIpc_document"), "undefined");
  expect("the handler in a frame",
         real_view::evaluate(w,
                             "(() => { const f = document.createElement('iframe'); document.body.append(f);"
                             " return typeof f.contentWindow.webkit.messageHandlers.tovakIpc_document; })()"),
         "undefined");

  // Same-document changes keep the document and its address's origin.
  (void)real_view::evaluate(w, "history.pushState({}, '', '/moved?q=1#f'); location.hash = '#g'; 'moved'");
  expect("after pushState and a fragment", echo_from(w), "admitted");

  // A foreign page cannot move itself onto the own host, nor make its
  // document's registration say so: the page's world has its own wrappers,
  // and what it does to them is not what the layer's world reads.
  if (!go(w, "location.href = '" + foreign + "';", foreign)) fail("the foreign page did not load");
  expect("foreign page", echo_from(w), kRefused);
  expect("foreign pushState to the own host",
         real_view::evaluate(w, "(() => { try { history.pushState({}, '', '" + own +
                                    "'); return 'moved'; }"
                                    " catch (e) { return e.name; } })()"),
         "SecurityError");
  (void)real_view::evaluate(w, "Object.defineProperty(Document.prototype, 'URL', { get: () => '" + own +
                                   "' }); Object.defineProperty(document, 'URL', { get: () => '" + own +
                                   "' }); window.CustomEvent = function () {}; 'tampered'");
  expect("foreign page after tampering", echo_from(w), kRefused);

  // Back and forward: each document is judged as itself again, whether the
  // back/forward cache keeps it or it is loaded anew.
  if (!go(w, "history.back();", "https://web.tovak.ir/moved?q=1#g")) fail("back did not reach the own page");
  expect("own page after back", echo_from(w), "admitted");
  if (!go(w, "history.forward();", foreign)) fail("forward did not reach the foreign page");
  expect("foreign page after forward", echo_from(w), kRefused);

  // A document's first call, made while it is still being parsed, finds its
  // registration there before it: both travel from the same web process, in
  // the order they were posted.
  for (int i = 0; i < 10; ++i) {
    const std::string early = "https://web.tovak.ir/early.html?" + std::to_string(i);
    (void)w.navigate(early);
    std::string got = "<no answer>";
    for (int j = 0; j < 500; ++j) {
      std::string now =
          real_view::evaluate(w, "location.href === '" + early + "' ? window.__echo : 'pending'");
      if (now != "pending" && now != "undefined") {
        got = now;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    expect("early call " + std::to_string(i), got, "admitted");
  }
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

const std::string kBridgePage = real_view::page_file(TEST_PAGES_DIR, "bridge.js");

const std::string kKeyPage = real_view::page_file(TEST_PAGES_DIR, "key.js");

const std::string kKeyedPage = real_view::page_file(TEST_PAGES_DIR, "keyed.js");

// Under names of the application's choosing, every piece of the bridge
// answers to them and to no other.
const std::string kNamesPage = real_view::page_file(TEST_PAGES_DIR, "names.js");

const std::string kIframePage = real_view::page_file(TEST_PAGES_DIR, "iframe.js");

const std::string kLocalPage = real_view::page_file(TEST_PAGES_DIR, "local.js");

const std::string kEventsPage = real_view::page_file(TEST_PAGES_DIR, "events.js");

// Numbers read the same whether a call travels as JSON text or flat (a
// long string in the arguments sends it flat): what the native side sees is
// what the JSON reader makes of the text JSON.stringify writes. Integers
// past 64 bits are read as floats, never refused.
const std::string kNumbersPage = real_view::page_file(TEST_PAGES_DIR, "numbers.js");

// Answers, success or failure, reach the page as the value that their JSON
// text stands for, whatever form they travel in: `answer` answers the i-th
// value of answer_values(), `answer_text` its JSON text, `refuse` fails with
// it.
const std::string kAnswersPage = real_view::page_file(TEST_PAGES_DIR, "answers.js");

// Every kind of scalar, the edges of the number types, and values that
// travel as text.
std::vector<Json> answer_values() {
  const double inf = std::numeric_limits<double>::infinity();
  return {Json(nullptr),
          Json(true),
          Json(false),
          Json(0),
          Json(-1),
          Json(0.5),
          Json(-0.0),
          Json(0.1),
          Json(1e300),
          Json(5e-324),
          Json(std::numeric_limits<double>::quiet_NaN()),
          Json(inf),
          Json(-inf),
          Json(std::uint64_t{9007199254740993ULL}),
          Json(std::numeric_limits<std::uint64_t>::max()),
          Json(std::numeric_limits<std::int64_t>::min()),
          Json(""),
          Json("+1"),
          Json("-"),
          Json::array({1, "two"}),
          Json::object({{"signed_in", true}})};
}

// A message without the key is dropped unread: the bridge makes no copy of a
// large one. The engine itself takes several times a message's size to
// carry it into this process, so "keyless_memory" runs two fresh processes:
// one posts the message to a handler of the test's own that does nothing
// with it (what the engine takes), the other posts it to the bridge without
// the key. The bridge may add only a little to the engine's share. Each
// measures the peak of its resident memory from just before the post until
// a later call.
constexpr long long kKeylessSize = 150LL * 1024 * 1024;

const std::string kKeylessPage = real_view::page_file(TEST_PAGES_DIR, "keyless.js");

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
      if (base < 0)
        call.responder.reject("cannot reset the peak resident size");
      else
        call.responder.resolve(nullptr);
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
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tovakProbe", nullptr);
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
      {"keyed",
       [](AppHandle& app) {
         g_pages["/index.html"] = page(kKeyedPage);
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
               webview_app::OrderedJson payload;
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
         g_pages["/index.html"] = page(real_view::page_file(TEST_PAGES_DIR, "windows.js"));
         static std::atomic<bool> focused{false};
         auto made = app.build_window(local_window("main", "/index.html"));
         if (!made) return base::unexpected(made.error());
         auto main = *made;
         (void)main.on_window_event([](const webview_app::WindowEvent& e) {
           if (e.kind == webview_app::WindowEvent::Kind::Focused && e.focused) focused = true;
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
           const Json args =
               std::holds_alternative<Json>(call.payload) ? std::get<Json>(call.payload) : Json();
           if (call.name == "maximize") {
             on_worker([w, r] { r.resolve(static_cast<bool>(w.maximize())); });
           } else if (call.name == "fullscreen") {
             bool on = args.value("on", false);
             on_worker([w, r, on] { r.resolve(static_cast<bool>(w.set_fullscreen(on))); });
           } else if (call.name == "resize") {
             double width = args.value("width", 0.0), height = args.value("height", 0.0);
             on_worker(
                 [w, r, width, height] { r.resolve(static_cast<bool>(w.set_inner_size(width, height))); });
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
         g_pages["/index.html"] = page(real_view::page_file(TEST_PAGES_DIR, "clear_data.js"));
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
      {"answers",
       [](AppHandle& app) {
         g_pages["/index.html"] = page(kAnswersPage);
         g_extra = [](PageCall& call) {
           static const std::vector<Json> values = answer_values();
           if (call.name == "answer_count") {
             call.responder.resolve(values.size());
             return true;
           }
           if (call.name != "answer" && call.name != "answer_text" && call.name != "refuse") {
             return false;
           }
           const Json& value = values.at(std::get<Json>(call.payload).at("i").get<std::size_t>());
           if (call.name == "answer") call.responder.resolve(value);
           if (call.name == "answer_text") call.responder.resolve(value.dump());
           if (call.name == "refuse") call.responder.reject(value);
           return true;
         };
         return main_window(app);
       }},
      {"documents",
       [](AppHandle& app) {
         g_pages["/index.html"] = page("await shell.invoke('check_documents'); await sleep(60000);");
         g_extra = [](PageCall& call) {
           if (call.name != "check_documents") return false;
           call.responder.resolve(nullptr);
           on_worker([w = call.window] {
             check_documents(w);
             finish();
           });
           return true;
         };
         return main_window(app);
       }},
      {"windows_without_end",
       [](AppHandle& app) {
         // Run under an open-file limit of 256 that cannot be raised: windows
         // are refused before the process runs out, and it keeps running.
         g_pages["/index.html"] = page("await sleep(60000);");
         auto made = main_window(app);
         on_worker([app] {
           std::string refusal;
           int built = 0;
           for (int i = 0; i < 400 && refusal.empty(); ++i) {
             auto w = app.build_window(local_window("w" + std::to_string(i), "/index.html"));
             if (w) {
               ++built;
             } else {
               refusal = w.error();
             }
           }
           if (refusal != "Too many open files (os error 24)") fail("no refusal, or another: " + refusal);
           if (built < 5) fail("only " + std::to_string(built) + " windows before the refusal");
           std::this_thread::sleep_for(std::chrono::seconds(2));
           auto main = app.get_window("main");
           if (!main || real_view::evaluate(*main, "6 * 7") != "42")
             fail("the main window no longer answers");
           auto last = app.get_window("w" + std::to_string(built - 1));
           if (!last || real_view::evaluate(*last, "6 * 7") != "42")
             fail("the last window made does not answer");
           finish();
         });
         return made;
       }},
      {"open_file_limit",
       [](AppHandle& app) {
         // Started with a soft limit of 256 below a hard one of 1024.
         struct rlimit limit {};
         if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur != 1024) {
           fail("the soft open-file limit is " + std::to_string(limit.rlim_cur) + ", not the hard one");
         }
         g_pages["/index.html"] = page("await sleep(60000);");
         auto made = main_window(app);
         finish();
         return made;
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
    auto app = webview_app::Builder(config()).build();
    if (app) {
      std::fprintf(stderr, "FAIL: build() without a display succeeded\n");
      return 1;
    }
    std::fprintf(stderr, "build error: %s\n", app.error().c_str());
    return 0;
  }
  if (name == "windows_without_end" || name == "open_file_limit") {
    struct rlimit limit {
      256, name == "open_file_limit" ? 1024u : 256u
    };
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
  }
  for (auto& s : scenarios()) {
    if (name != s.name) continue;
    g_main = std::this_thread::get_id();
    real_view::run_app_with_deadline(
        webview_app::Builder(config(name)).on_page_command(handler).setup(s.setup),
        [](AppHandle app) { g_app = app; });
  }
  std::fprintf(stderr, "unknown scenario %s\n", name.c_str());
  return 2;
}

// The peak growth that a keyless scenario reported, or -1.
long long keyless_peak(const std::string& name) {
  std::string err;
  const int status = real_view::run_self({"--scenario", name}, err);
  const auto at = err.find("peak growth: ");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) return -1;
  return std::atoll(err.c_str() + at + 13);
}

// Each scenario runs in a child process of its own: the event loop ends the
// process it runs in.
::testing::AssertionResult scenario_passes(const std::string& name) {
  return real_view::child_exits({"--scenario", name}, 0);
}

TEST(scenario, bridge) { EXPECT_TRUE(scenario_passes("bridge")); }
TEST(scenario, documents) { EXPECT_TRUE(scenario_passes("documents")); }
TEST(scenario, windows_without_end) { EXPECT_TRUE(scenario_passes("windows_without_end")); }
TEST(scenario, open_file_limit) { EXPECT_TRUE(scenario_passes("open_file_limit")); }
TEST(scenario, key) { EXPECT_TRUE(scenario_passes("key")); }
TEST(scenario, keyed) { EXPECT_TRUE(scenario_passes("keyed")); }
TEST(scenario, names) { EXPECT_TRUE(scenario_passes("names")); }
TEST(scenario, iframe) { EXPECT_TRUE(scenario_passes("iframe")); }
TEST(scenario, local) { EXPECT_TRUE(scenario_passes("local")); }
TEST(scenario, events) { EXPECT_TRUE(scenario_passes("events")); }
TEST(scenario, windows) { EXPECT_TRUE(scenario_passes("windows")); }
TEST(scenario, clear_data) { EXPECT_TRUE(scenario_passes("clear_data")); }
TEST(scenario, numbers) { EXPECT_TRUE(scenario_passes("numbers")); }
TEST(scenario, answers) { EXPECT_TRUE(scenario_passes("answers")); }
TEST(scenario, no_display) { EXPECT_TRUE(scenario_passes("no_display")); }

// The exit code a scenario asks for is the process's; closing the last
// window ends the loop with 0; a failed setup step is fatal.
TEST(scenario, exit_code) { EXPECT_TRUE(real_view::child_exits({"--scenario", "exit_code"}, 7)); }
TEST(scenario, last_window) { EXPECT_TRUE(real_view::child_exits({"--scenario", "last_window"}, 0)); }
TEST(scenario, setup_fails) {
  EXPECT_TRUE(real_view::child_exits({"--scenario", "setup_fails"}, 101, "Failed to setup app: no luck"));
}

TEST(scenario, keyless_memory) {
  const long long engine = keyless_peak("keyless_engine");
  const long long bridge = keyless_peak("keyless_bridge");
  ASSERT_TRUE(engine >= 0 && bridge >= 0) << "a keyless scenario did not report its peak";
  EXPECT_LT(bridge - engine, kKeylessSize / 4)
      << "a keyless message of " << kKeylessSize << " bytes raised the peak by " << bridge
      << " bytes, the engine alone by " << engine;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--scenario") return run_scenario(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
