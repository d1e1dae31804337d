// Page calls through the shell's real path (the page's
// window.__TOVAK_SHELL__.invoke, the build's permission table and the
// shell's command dispatch of `tts_available`, answered inline from its
// cached probe) against two references in the same web view and the same
// run: a bare script-message-with-reply handler that only answers, and a
// minimal realistic handler that turns the message into a string, parses it
// with simdjson and answers. Each kind is timed one call at a time and with
// all of a round's calls in flight at once. The kinds take turns, the first
// of them changing every round; the program prints each kind's time per
// call and the paired ratios with their spread, and for the calls in flight
// the CPU time per call of this process's main thread and of the web
// process's. It checks nothing. The process sets its heap up as the program
// does.
#include "../support/paired.h"
#include "../support/shell_page.h"

#include <webview-app/app.h>

#include <dispatch.h>
#include <glib.h>
#include <simdjson.h>
#include <startup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* kPage = R"JS(<!doctype html><meta charset="utf-8"><title>invoke bench</title><body><script>
(async () => {
  const report = window.webkit.messageHandlers.benchReport;
  try {
    const shell = window.__TOVAK_SHELL__;
    const bare = window.webkit.messageHandlers.tovakBare;
    const realistic = window.webkit.messageHandlers.tovakRealistic;
    const cpu = window.webkit.messageHandlers.benchCpu;
    const MESSAGE = '{"cmd":"tts_available","args":{}}';
    // In flight, a round sends BATCHES groups of PER_ROUND calls, each group
    // all at once, so that a round lasts long enough for the page's clock.
    const ROUNDS = 21, PER_ROUND = 1000, BATCHES = 5;
    const kinds = [
      ['bare', () => bare.postMessage(MESSAGE)],
      ['realistic', () => realistic.postMessage(MESSAGE)],
      ['shell', () => shell.invoke('tts_available', {})],
    ];
    async function oneByOne(call, count) {
      const t0 = performance.now();
      for (let i = 0; i < count; i++) await call();
      return performance.now() - t0;
    }
    async function inFlight(call, count) {
      let ms = 0;
      for (let b = 0; b < BATCHES; b++) {
        const t0 = performance.now();
        const pending = new Array(count);
        for (let i = 0; i < count; i++) pending[i] = call();
        const answers = await Promise.all(pending);
        ms += performance.now() - t0;
        for (const a of answers) if (typeof a !== 'boolean') throw new Error('answer ' + a);
      }
      return ms / BATCHES;
    }
    for (const [, call] of kinds) {
      if (typeof (await call()) !== 'boolean') throw new Error('a kind does not answer a boolean');
      await oneByOne(call, 2000);
      await inFlight(call, PER_ROUND);
    }
    const sequential = {}, pipelined = {};
    for (const [name] of kinds) { sequential[name] = []; pipelined[name] = []; }
    for (let r = 0; r < ROUNDS; r++) {
      for (let i = 0; i < kinds.length; i++) {
        const [name, call] = kinds[(r + i) % kinds.length];
        sequential[name].push(await oneByOne(call, PER_ROUND));
      }
      for (let i = 0; i < kinds.length; i++) {
        const [name, call] = kinds[(r + i) % kinds.length];
        await cpu.postMessage('');
        pipelined[name].push(await inFlight(call, PER_ROUND));
        await cpu.postMessage(name);
      }
    }
    await report.postMessage(JSON.stringify({ perRound: PER_ROUND, batches: BATCHES, sequential, pipelined }));
  } catch (e) {
    await report.postMessage(JSON.stringify({ error: String(e && e.stack || e) }));
  }
})();
</script></body>)JS";

// The CPU time of a process's main thread in nanoseconds, or -1.
long long main_thread_ns(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat";
  std::ifstream in(path);
  long long ns = -1;
  return in >> ns ? ns : -1;
}

// The web process that this process started, or 0.
int web_process() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int parent = 0;
    if (rest >> state >> parent && parent == getpid()) return std::atoi(name.c_str());
  }
  return 0;
}

// CPU nanoseconds of the two main threads spent on each kind's calls in
// flight: the page marks the start of a measurement with an empty text and
// its end with the kind's name.
struct CpuTally {
  int web = 0;
  long long ui_at = 0;
  long long web_at = 0;
  std::map<std::string, std::pair<double, double>> by_kind;
};
CpuTally cpu_tally;

void answer_boolean(JSCValue* value, WebKitScriptMessageReply* reply, bool flag) {
  JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(value), flag ? TRUE : FALSE);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

gboolean on_bare(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) noexcept {
  answer_boolean(value, reply, false);
  return TRUE;
}

// The least that a handler which reads its calls does: the message as text,
// parsed, the command name looked up, and an answer.
gboolean on_realistic(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer) noexcept {
  static simdjson::dom::parser parser;
  char* text = jsc_value_to_string(value);
  bool ok = false;
  if (text != nullptr) {
    const simdjson::padded_string padded(text, std::strlen(text));
    simdjson::dom::element root;
    std::string_view name;
    ok = parser.parse(padded).get(root) == simdjson::SUCCESS && root["cmd"].get(name) == simdjson::SUCCESS &&
         name == "tts_available";
  }
  g_free(text);
  answer_boolean(value, reply, !ok);
  return TRUE;
}

gboolean on_cpu(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                gpointer) noexcept {
  if (cpu_tally.web == 0) cpu_tally.web = web_process();
  const long long ui = main_thread_ns(getpid());
  const long long web = cpu_tally.web != 0 ? main_thread_ns(cpu_tally.web) : -1;
  char* text = jsc_value_to_string(value);
  const std::string kind = text != nullptr ? text : "";
  g_free(text);
  if (!kind.empty()) {
    auto& [ui_ns, web_ns] = cpu_tally.by_kind[kind];
    ui_ns += static_cast<double>(ui - cpu_tally.ui_at);
    web_ns += web >= 0 ? static_cast<double>(web - cpu_tally.web_at) : 0.0;
  }
  cpu_tally.ui_at = ui;
  cpu_tally.web_at = web;
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// Microseconds per call of each round.
std::vector<double> per_call_us(const webview_app::Json& ms, double per_round) {
  std::vector<double> out;
  for (double m : ms.get<std::vector<double>>()) out.push_back(m * 1000.0 / per_round);
  return out;
}

// A kind's speed against a reference's, per round: time of the reference
// over time of the kind, so that above 1 is faster than the reference.
std::vector<double> speed_ratios(const std::vector<double>& us, const std::vector<double>& reference_us) {
  return bench::paired_ratios(reference_us, us);
}

void report_mode(const char* title, const webview_app::Json& times, double per_round, double goal) {
  const auto bare = per_call_us(times["bare"], per_round);
  const auto realistic = per_call_us(times["realistic"], per_round);
  const auto shell = per_call_us(times["shell"], per_round);
  std::printf("%s:\n", title);
  bench::print_spread("  bare reply", bare, "us/call");
  bench::print_spread("  realistic handler", realistic, "us/call");
  bench::print_spread("  shell invoke tts_available", shell, "us/call");
  bench::print_spread("  speed shell / bare", speed_ratios(shell, bare), "x");
  bench::print_spread("  speed shell / realistic", speed_ratios(shell, realistic), "x");
  std::printf("  goal: speed shell / realistic >= %.2f\n", goal);
}

int report_figures(const webview_app::Json& r) {
  const double per_round = r["perRound"].get<double>();
  std::printf(
      "page calls, %zu rounds of %.0f calls per kind and mode (in flight: the mean of %d groups),"
      " first kind rotating\n",
      r["sequential"]["bare"].size(), per_round, r["batches"].get<int>());
  report_mode("one call at a time (round trip)", r["sequential"], per_round, 0.95);
  report_mode("all of a round's calls in flight at once", r["pipelined"], per_round, 0.85);
  const double calls =
      per_round * r["batches"].get<double>() * static_cast<double>(r["sequential"]["bare"].size());
  std::printf("CPU time per call in flight, main thread of this process / of the web process%s:\n",
              cpu_tally.web != 0 ? "" : " (not found)");
  for (const char* kind : {"bare", "realistic", "shell"}) {
    const auto& [ui_ns, web_ns] = cpu_tally.by_kind[kind];
    std::printf("  %-32s %6.2f us / %6.2f us\n", (std::string(kind) + ":").c_str(), ui_ns / calls / 1000.0,
                web_ns / calls / 1000.0);
  }
  return 0;
}

gboolean on_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) noexcept {
  auto* app = static_cast<webview_app::AppHandle*>(data);
  const webview_app::Json r = bench::take_report(value, reply);
  (void)app->exit(bench::finish_report(r, r.is_object() && r.contains("pipelined"), report_figures));
  return TRUE;
}

}  // namespace

int main() {
  tovak::configure_allocator();
  webview_app::Builder builder(bench::shell_config_serving(kPage));
  builder.on_page_command([](webview_app::PageCall& call) { return tovak::dispatch_command(call); });
  builder.setup([](webview_app::AppHandle& app) -> webview_app::Status {
    auto w = app.build_window(bench::bench_window("invoke bench"));
    if (!w) return base::unexpected(w.error());
    auto* handle = new webview_app::AppHandle(app);  // lives for the run
    return w->with_webview([handle](WebKitWebView* view) {
      bench::add_reply_handler(view, "tovakBare", on_bare, nullptr);
      bench::add_reply_handler(view, "tovakRealistic", on_realistic, nullptr);
      bench::add_reply_handler(view, "benchCpu", on_cpu, nullptr);
      bench::add_reply_handler(view, "benchReport", on_report, handle);
    });
  });
  auto app = builder.build();
  if (!app) {
    std::fprintf(stderr, "cannot build the application: %s\n", app.error().c_str());
    return 1;
  }
  g_timeout_add_seconds(
      280,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "benchmark timed out\n");
        _exit(3);
      },
      nullptr);
  app->run();
}
