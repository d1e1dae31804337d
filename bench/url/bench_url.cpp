// Parsing an address and reading its host: the panel address, a sign-in
// hand-off address, and one with an internationalised host (through ICU).
#include "build_settings.h"
#include "whatwg-url/url.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace {

// The timed loop covers both the parse and the copy of the host into a string; an address that
// does not parse gives an empty host and is still timed.
void parse_and_read_host(benchmark::State& state, std::string_view address) {
  for (auto _ : state) {
    auto url = whatwg_url::Url::parse(address);
    std::string host = url ? url->host() : std::string();
    benchmark::DoNotOptimize(host);
  }
  // Counts input bytes, so throughput compares addresses of different lengths.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(address.size()));
}

void BM_PanelUrl(benchmark::State& state) { parse_and_read_host(state, tovak::build::PANEL_URL); }
void BM_HandOffUrl(benchmark::State& state) {
  // The two literals join into one, so the split "%" and "3F" form the escape %3F.
  parse_and_read_host(
      state,
      "https://web.tovak.ir/api/sso/session?ticket=AbCdEfGhIjKlMnOpQrSt&next=%2Fapp%2Fbookmarks%"
      "3Fstandalone%3D1%26sv%3D1.0.0.13");
}
void BM_InternationalHost(benchmark::State& state) {
  // The non-ASCII label makes the parser map the host through IDNA.
  parse_and_read_host(state, "https://\u0646\u0634\u0627\u0646\u06A9.tovak.ir/app");
}
void BM_RelativeToPanel(benchmark::State& state) {
  // Parsed once outside the loop, so only resolving the relative reference is timed; `*base`
  // relies on this parse succeeding.
  const auto base = whatwg_url::Url::parse(tovak::build::PANEL_URL);
  for (auto _ : state) {
    auto url = whatwg_url::Url::parse("../api/bookmarks?page=2", &*base);
    benchmark::DoNotOptimize(url);
  }
}

BENCHMARK(BM_PanelUrl);
BENCHMARK(BM_HandOffUrl);
BENCHMARK(BM_InternationalHost);
BENCHMARK(BM_RelativeToPanel);

}  // namespace

BENCHMARK_MAIN();
