// Decoding speed of the chunk decoder on 64 MiB of input: as one chunk, with
// and without the line breaks that some encoders insert, and as 1 MiB chunks.
// Prints GB/s of input; the goal is 1 GB/s. A single huge chunk also pays for
// the page faults of its fresh output buffer, which the allocator does not
// reuse at that size; smaller chunks reuse their memory.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "update.h"

namespace {

std::string make_input(std::size_t decoded_bytes, bool line_breaks) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(1);
  std::string out;
  std::size_t chars = decoded_bytes / 3 * 4;
  out.reserve(chars + chars / 76 + 1);
  for (std::size_t i = 0; i < chars; ++i) {
    out += alphabet[rng() & 63];
    if (line_breaks && i % 76 == 75) out += '\n';
  }
  return out;
}

void decode(benchmark::State& state, bool line_breaks) {
  const std::string input = make_input(std::size_t{48} << 20, line_breaks);  // 64 MiB of text
  for (auto _ : state) {
    auto out = tovak::decode_base64(input);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["GB/s"] = benchmark::Counter(
      static_cast<double>(input.size()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeBase64In1MiBChunks(benchmark::State& state) {
  const std::string input = make_input(std::size_t{48} << 20, false);
  const std::size_t chunk = std::size_t{1} << 20;  // a multiple of 4
  for (auto _ : state) {
    for (std::size_t at = 0; at < input.size(); at += chunk) {
      auto out = tovak::decode_base64(std::string_view(input).substr(at, chunk));
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["GB/s"] = benchmark::Counter(
      static_cast<double>(input.size()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeBase64(benchmark::State& state) { decode(state, false); }
void BM_DecodeBase64LineBreaks(benchmark::State& state) { decode(state, true); }

BENCHMARK(BM_DecodeBase64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBase64LineBreaks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBase64In1MiBChunks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
