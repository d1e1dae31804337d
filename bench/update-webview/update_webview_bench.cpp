// Hand-over rate of a 64 MiB update installer sent from a page in 1 MiB
// chunks through the real web view, in this process: tovak_update_begin,
// then 64 calls of tovak_update_chunk with the base64 of 1 MiB, invoked
// through window.__TOVAK_SHELL__.invoke and answered by the shell's own
// command handler. Against it, the same base64 strings posted as bare script
// messages with reply on the same web view's user content manager, to a
// handler that only answers the string's length. The page is site/app/
// bookmarks/index.html, which real_binary.py also has the real
// tovak-bookmarks and a bare WebKitGTK program load. The kinds alternate over
// several rounds; the program prints the medians of the rates (decoded
// installer bytes per second), their ratio and the longest main-thread stall
// per chunk measured natively. It checks no timing. The process sets its
// heap up as the program does, so that its allocations behave as there.
#include "../support/paired.h"
#include "../support/shell_page.h"

#include <webview-app/app.h>

#include <dispatch.h>
#include <glib.h>
#include <startup.h>
#include <update_slot.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kChunkBytes = 1 << 20;
constexpr int kChunks = 64;
constexpr int kRounds = 9;  // measured rounds of each kind, after one warm-up of each

// The installer's bytes: the same 1 MiB, 64 times. The page builds it with
// the same formula.
unsigned char pattern_byte(std::uint32_t i) {
  return static_cast<unsigned char>((i * 131u + (i >> 9) * 7u + 13u) & 0xffu);
}

// The page that the real binary and the bare program load too.
std::string read_page() {
  std::ifstream in(UPDATE_BENCH_PAGE, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// Main-thread samples, one per chunk, in call order; the first kChunks of
// each kind are the warm-up round.
struct Samples {
  std::vector<double> shell_command_us;  // inside the shell's command handler
  std::vector<double> shell_signal_us;   // from the script-message signal's emission to the command's end
  std::vector<double> bare_handler_us;   // inside the bare handler
  std::vector<double> bare_signal_us;    // from the signal's emission to the bare handler's end
  Clock::time_point emitted{};           // the latest emission of the signal
  bool hooked = false;
};
Samples samples;

std::filesystem::path temp_root;

gboolean on_emission(GSignalInvocationHint*, guint, const GValue*, gpointer) noexcept {
  samples.emitted = Clock::now();
  return TRUE;
}

gboolean on_bare(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) noexcept {
  const auto t0 = Clock::now();
  char* text = jsc_value_to_string(value);
  const double length = text != nullptr ? static_cast<double>(std::strlen(text)) : -1.0;
  g_free(text);
  JSCValue* answer = jsc_value_new_number(jsc_value_get_context(value), length);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  const auto t1 = Clock::now();
  samples.bare_handler_us.push_back(us_since(t0, t1));
  if (samples.hooked) samples.bare_signal_us.push_back(us_since(samples.emitted, t1));
  return TRUE;
}

double median(const std::vector<double>& v) { return bench::spread_of(v).median; }

// Per measured round, the longest sample; the warm-up round is left out.
std::vector<double> round_maxima(const std::vector<double>& v) {
  std::vector<double> out;
  for (std::size_t start = kChunks; start + kChunks <= v.size(); start += kChunks) {
    out.push_back(*std::max_element(v.begin() + start, v.begin() + start + kChunks));
  }
  return out;
}

std::vector<double> measured(const std::vector<double>& v) {
  if (v.size() <= static_cast<std::size_t>(kChunks)) return {};
  return std::vector<double>(v.begin() + kChunks, v.end());
}

void print_stalls(const char* what, const std::vector<double>& v) {
  const auto maxima = round_maxima(v);
  const auto rest = measured(v);
  if (maxima.empty()) {
    std::printf("  %-44s no samples\n", what);
    return;
  }
  std::printf("  %-44s longest %7.2f ms (median over rounds %6.2f), median per chunk %6.2f ms\n", what,
              *std::max_element(maxima.begin(), maxima.end()) / 1000.0, median(maxima) / 1000.0,
              median(rest) / 1000.0);
}

// Whether the staged file holds the 64 MiB the page sent.
std::string check_staged_file() {
  const auto path = temp_root / "tovak-update" / "bench.AppImage";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "missing (" + path.string() + ")";
  std::vector<char> buf(kChunkBytes);
  for (int c = 0; c < kChunks; ++c) {
    if (!in.read(buf.data(), kChunkBytes)) return "short: chunk " + std::to_string(c) + " incomplete";
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(kChunkBytes); ++i) {
      if (static_cast<unsigned char>(buf[i]) != pattern_byte(i)) {
        return "differs at byte " + std::to_string(std::uint64_t(c) * kChunkBytes + i);
      }
    }
  }
  if (in.peek() != std::ifstream::traits_type::eof()) return "longer than 64 MiB";
  return "ok, 67108864 bytes as sent";
}

// Reference for reading the figures: how long the JSON parser that the bridge
// uses takes for one chunk's message text, native and alone.
double median_parse_ms() {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = R"({"cmd":"tovak_update_chunk","args":{"data":")";
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(kChunkBytes); i += 3) {
    std::uint32_t n = std::uint32_t{pattern_byte(i)} << 16;
    const std::uint32_t left = static_cast<std::uint32_t>(kChunkBytes) - i;
    if (left > 1) n |= std::uint32_t{pattern_byte(i + 1)} << 8;
    if (left > 2) n |= pattern_byte(i + 2);
    text += alphabet[(n >> 18) & 63];
    text += alphabet[(n >> 12) & 63];
    text += left > 1 ? alphabet[(n >> 6) & 63] : '=';
    text += left > 2 ? alphabet[n & 63] : '=';
  }
  text += "\"}}";
  std::vector<double> ms;
  for (int k = 0; k < 5; ++k) {
    const auto t0 = Clock::now();
    auto body = webview_app::Json::parse(text, nullptr, false);
    const auto t1 = Clock::now();
    if (body.is_discarded()) return -1.0;
    ms.push_back(us_since(t0, t1) / 1000.0);
  }
  return median(ms);
}

void remove_temp_root() {
  std::error_code ec;
  if (!temp_root.empty()) std::filesystem::remove_all(temp_root, ec);
}

int report_figures(const webview_app::Json& r) {
  const std::vector<double> bare_ms = r["ms"]["bare"].get<std::vector<double>>();
  const std::vector<double> shell_ms = r["ms"]["shell"].get<std::vector<double>>();
  const double mb = double(kChunkBytes) * kChunks / 1e6;  // decoded bytes per round, in 10^6 bytes

  auto rates = [mb](const std::vector<double>& ms) {
    std::vector<double> out;
    for (double m : ms) out.push_back(mb / (m / 1000.0));
    return out;
  };
  const auto bare_rates = rates(bare_ms);
  const auto shell_rates = rates(shell_ms);

  std::printf("64 MiB in %d chunks of 1 MiB (base64 %zu characters each), %d rounds of each kind\n", kChunks,
              static_cast<std::size_t>((kChunkBytes + 2) / 3 * 4), kRounds);
  bench::print_spread("bare script message", bare_rates, "MB/s");
  bench::print_spread("shell invoke begin+chunks", shell_rates, "MB/s");
  bench::print_spread("ratio shell / bare", bench::paired_ratios(shell_rates, bare_rates), "x");
  std::printf("goal: ratio >= 0.95\n");
  std::printf("main-thread time per chunk (MB = 10^6 bytes of the decoded installer):\n");
  print_stalls("shell, inside tovak_update_chunk:", samples.shell_command_us);
  print_stalls("shell, signal emission to command end:", samples.shell_signal_us);
  print_stalls("bare, inside the handler:", samples.bare_handler_us);
  print_stalls("bare, signal emission to handler end:", samples.bare_signal_us);
  if (!samples.hooked) std::printf("  (no emission hook on the script-message signal)\n");
  std::printf("  reference: JSON parse of one chunk's message text alone: %.2f ms (median of 5)\n",
              median_parse_ms());
  std::printf("staged file: %s\n", check_staged_file().c_str());
  return 0;
}

gboolean on_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) noexcept {
  auto* app = static_cast<webview_app::AppHandle*>(data);
  const webview_app::Json r = bench::take_report(value, reply);

  const std::string phase = r.is_object() && r.contains("phase") && r["phase"].is_string()
                                ? r["phase"].get<std::string>()
                                : std::string("?");
  if (phase == "warmup") {
    std::fprintf(stderr, "page ready, base64 chunk of %s characters; running\n",
                 r.value("base64Length", webview_app::Json()).dump().c_str());
    return TRUE;
  }
  const int code = bench::finish_report(r, phase == "done", report_figures);
  remove_temp_root();
  (void)app->exit(code);
  return TRUE;
}

}  // namespace

int main() {
  tovak::configure_allocator();
  // The staged installer lands under $TMPDIR/tovak-update; a folder of our own
  // keeps it out of the way and is removed at the end.
  {
    const char* base = std::getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && *base ? base : "/tmp") + "/update-webview-bench.XXXXXX";
    if (g_mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    temp_root = templ;
    setenv("TMPDIR", temp_root.c_str(), 1);
  }

  static const std::string page = read_page();
  if (page.empty()) {
    std::fprintf(stderr, "cannot read the page %s\n", UPDATE_BENCH_PAGE);
    remove_temp_root();
    return 1;
  }
  webview_app::Builder builder(bench::shell_config_serving(page.c_str()));
  builder.on_page_command([](webview_app::PageCall& call) {
    if (call.name != "tovak_update_chunk") return tovak::dispatch_command(call);
    const auto t0 = Clock::now();
    const bool taken = tovak::dispatch_command(call);
    const auto t1 = Clock::now();
    samples.shell_command_us.push_back(us_since(t0, t1));
    if (samples.hooked) samples.shell_signal_us.push_back(us_since(samples.emitted, t1));
    return taken;
  });
  builder.setup([](webview_app::AppHandle& app) -> webview_app::Status {
    app.manage(std::make_shared<tovak::UpdateSlot>());
    auto w = app.build_window(bench::bench_window("update bench"));
    if (!w) return base::unexpected(w.error());
    auto* handle = new webview_app::AppHandle(app);  // lives for the run
    return w->with_webview([handle](WebKitWebView* view) {
      bench::add_reply_handler(view, "bare", on_bare, nullptr);
      bench::add_reply_handler(view, "benchReport", on_report, handle);
      const guint id =
          g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
      if (id != 0) {
        GSignalQuery q;
        g_signal_query(id, &q);
        if (!(q.signal_flags & G_SIGNAL_NO_HOOKS)) {
          samples.hooked = g_signal_add_emission_hook(id, 0, on_emission, nullptr, nullptr) != 0;
        }
      }
    });
  });
  auto app = builder.build();
  if (!app) {
    std::fprintf(stderr, "cannot build the application: %s\n", app.error().c_str());
    remove_temp_root();
    return 1;
  }
  g_timeout_add_seconds(
      200,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "benchmark timed out\n");
        remove_temp_root();
        _exit(3);
      },
      nullptr);
  app->run();
}
