// Round trips per second of a page call through the shell's real path: the
// page's window.__TOVAK_SHELL__.invoke, the build's permission table and the
// shell's command dispatch (`tts_available`, answered inline from its cached
// probe), against bare script-message-with-reply round trips in the same web
// view and the same run. The kinds alternate, the first of them changing
// every round; the program prints each kind's rate and the paired ratio with
// their spread. It checks nothing.
#include "../support/paired.h"
#include "../support/shell_page.h"

#include <webview-app/app.h>

#include <dispatch.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* kPage = R"JS(<!doctype html><meta charset="utf-8"><title>invoke bench</title><body><script>
(async () => {
  const report = window.webkit.messageHandlers.benchReport;
  try {
    const shell = window.__TOVAK_SHELL__;
    const bare = window.webkit.messageHandlers.tovakBare;
    const ROUNDS = 21, PER_ROUND = 1000;
    async function timeBare(count) {
      const t0 = performance.now();
      for (let i = 0; i < count; i++) await bare.postMessage('{"cmd":"tts_available","args":{}}');
      return performance.now() - t0;
    }
    async function timeShell(count) {
      const t0 = performance.now();
      for (let i = 0; i < count; i++) await shell.invoke('tts_available', {});
      return performance.now() - t0;
    }
    await timeBare(2000);
    await timeShell(2000);
    const bareMs = [], shellMs = [];
    for (let r = 0; r < ROUNDS; r++) {
      if (r % 2 === 0) { bareMs.push(await timeBare(PER_ROUND)); shellMs.push(await timeShell(PER_ROUND)); }
      else { shellMs.push(await timeShell(PER_ROUND)); bareMs.push(await timeBare(PER_ROUND)); }
    }
    await report.postMessage(JSON.stringify({ perRound: PER_ROUND, bareMs, shellMs }));
  } catch (e) {
    await report.postMessage(JSON.stringify({ error: String(e && e.stack || e) }));
  }
})();
</script></body>)JS";

gboolean on_bare(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) noexcept {
  JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(value), FALSE);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int report_figures(const webview_app::Json& r) {
  const double per_round = r["perRound"].get<double>();
  auto rates = [per_round](const std::vector<double>& ms) {
    std::vector<double> out;
    for (double m : ms) out.push_back(per_round / (m / 1000.0));
    return out;
  };
  const auto bare = rates(r["bareMs"].get<std::vector<double>>());
  const auto shell = rates(r["shellMs"].get<std::vector<double>>());
  std::printf("page call round trips, %zu rounds of %.0f calls per kind, first kind alternating\n",
              bare.size(), per_round);
  bench::print_spread("bare script message", bare, "/s");
  bench::print_spread("shell invoke tts_available", shell, "/s");
  bench::print_spread("ratio shell / bare", bench::paired_ratios(shell, bare), "x");
  std::printf("goal: ratio >= 0.97, every round >= 0.9\n");
  return 0;
}

gboolean on_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) noexcept {
  auto* app = static_cast<webview_app::AppHandle*>(data);
  const webview_app::Json r = bench::take_report(value, reply);
  (void)app->exit(bench::finish_report(r, r.is_object() && r.contains("bareMs"), report_figures));
  return TRUE;
}

}  // namespace

int main() {
  webview_app::Builder builder(bench::shell_config_serving(kPage));
  builder.on_page_command([](webview_app::PageCall& call) { return tovak::dispatch_command(call); });
  builder.setup([](webview_app::AppHandle& app) -> webview_app::Status {
    auto w = app.build_window(bench::bench_window("invoke bench"));
    if (!w) return base::unexpected(w.error());
    auto* handle = new webview_app::AppHandle(app);  // lives for the run
    return w->with_webview([handle](WebKitWebView* view) {
      bench::add_reply_handler(view, "tovakBare", on_bare, nullptr);
      bench::add_reply_handler(view, "benchReport", on_report, handle);
    });
  });
  auto app = builder.build();
  if (!app) {
    std::fprintf(stderr, "cannot build the application: %s\n", app.error().c_str());
    return 1;
  }
  g_timeout_add_seconds(
      240,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "benchmark timed out\n");
        _exit(3);
      },
      nullptr);
  app->run();
}
