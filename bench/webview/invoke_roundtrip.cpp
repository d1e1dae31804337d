// Round trips per second of an inline command invoked from a page through
// window.__TOVAK_SHELL__.invoke, against bare script-message-with-reply
// round trips in the same web view and the same run. Prints both rates and
// their ratio; it checks nothing.
#include <webview/app.h>

#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* kPage = R"JS(<!doctype html><meta charset="utf-8"><body><script>
(async () => {
  const shell = window.__TOVAK_SHELL__;
  const bare = window.webkit.messageHandlers.tovakBare;
  const n = 20000;
  async function timeBare(count) {
    const t0 = performance.now();
    for (let i = 0; i < count; i++) await bare.postMessage('{"cmd":"ping","args":{}}');
    return performance.now() - t0;
  }
  async function timeShell(count) {
    const t0 = performance.now();
    for (let i = 0; i < count; i++) await shell.invoke('ping', {});
    return performance.now() - t0;
  }
  await timeBare(1000);
  await timeShell(1000);
  // Short passes of each kind in turn, so that a change of load on the
  // machine weighs on both alike.
  const rounds = 20;
  let bareMs = 0, shellMs = 0;
  for (let round = 0; round < rounds; round++) {
    bareMs += await timeBare(n / rounds);
    shellMs += await timeShell(n / rounds);
  }
  await shell.invoke('report', { n, bareMs, shellMs });
})().catch(e => shell.invoke('report', { error: String(e) }));
</script></body>)JS";

gboolean on_bare(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) noexcept {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "+null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main() {
  webview::AppConfig config;
  config.identifier = "io.tovak.bench.webview";
  config.product_name = "WebviewBench";
  config.version = "1.0.0";
  config.page_api_scripts = {std::string(webview::page_api_script())};
  config.local_content = [](std::string_view path) -> std::optional<std::string> {
    if (path == "/index.html") return std::string(kPage);
    return std::nullopt;
  };
  config.admit = [](const webview::Admission&) -> std::optional<std::string> { return std::nullopt; };

  auto app = webview::Builder(config)
                 .on_page_command([](webview::PageCall& call) {
                   if (call.name == "ping") {
                     call.responder.resolve(nullptr);
                     return true;
                   }
                   if (call.name != "report") return false;
                   const auto& r = std::get<webview::Json>(call.payload);
                   call.responder.resolve(nullptr);
                   int code = 0;
                   if (r.contains("error")) {
                     std::fprintf(stderr, "benchmark failed: %s\n", r["error"].dump().c_str());
                     code = 1;
                   } else {
                     double n = r["n"].get<double>();
                     double bare = n / (r["bareMs"].get<double>() / 1000.0);
                     double shell = n / (r["shellMs"].get<double>() / 1000.0);
                     std::printf("bare script-message round trips: %.0f /s (%.1f us each)\n", bare,
                                 1e6 / bare);
                     std::printf("shell invoke round trips:        %.0f /s (%.1f us each)\n", shell,
                                 1e6 / shell);
                     std::printf("ratio shell / bare:              %.3f (goal >= 0.9)\n", shell / bare);
                   }
                   (void)call.app.exit(code);
                   return true;
                 })
                 .setup([](webview::AppHandle& app) -> webview::Status {
                   webview::WindowOptions o;
                   o.label = "main";
                   o.url = "/index.html";
                   o.local = true;
                   auto w = app.build_window(o);
                   if (!w) return base::unexpected(w.error());
                   return w->with_webview([](WebKitWebView* view) {
                     auto* manager = webkit_web_view_get_user_content_manager(view);
                     webkit_user_content_manager_register_script_message_handler_with_reply(
                         manager, "tovakBare", nullptr);
                     g_signal_connect(manager, "script-message-with-reply-received::tovakBare",
                                      G_CALLBACK(on_bare), nullptr);
                   });
                 })
                 .build();
  if (!app) {
    std::fprintf(stderr, "cannot build the application: %s\n", app.error().c_str());
    return 1;
  }
  g_timeout_add_seconds(240, [](gpointer) -> gboolean {
    std::fprintf(stderr, "benchmark timed out\n");
    _exit(3);
  }, nullptr);
  app->run();
}
