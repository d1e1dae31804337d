// Throughput of the command-name match, and the proof that a match
// allocates nothing: every operator new of this binary is counted.
#include "dispatch.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// GCC sees malloc inside operator new and free inside operator delete and
// warns of a mismatch that is not there: both sides are replaced together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tovak::dispatch::match_command;

// All seventeen names, then misses: a listed name with no branch, near
// misses of real names, and a length that no name has.
constexpr std::string_view kHits[] = {
    "tts_stop",
    "tts_speak",
    "tts_available",
    "tovak_gate_open",
    "tovak_gate_show",
    "tovak_app_ready",
    "tovak_window_ctl",
    "tovak_open_window",
    "tovak_open_app_window",
    "tovak_update_begin",
    "tovak_update_chunk",
    "tovak_update_install",
    "tovak_signin_state",
    "tovak_signin_mint",
    "tovak_signin_share",
    "tovak_signin_forget",
    "tovak_signin_forget_here",
};
constexpr std::string_view kMisses[] = {
    "belm_devtools",       "TTS_STOP",
    "tovak_signin_sharE",  "tovak_update_begiN",
    "plugin:event|listen", "tovak_signin_forget_herE",
};

template <std::size_t N>
void run_matches(benchmark::State& state, const std::string_view (&names)[N]) {
  const std::size_t before = g_allocations.load();
  std::size_t matched = 0;
  for (auto _ : state) {
    for (std::string_view name : names) {
      benchmark::DoNotOptimize(name);
      const auto c = match_command(name);
      benchmark::DoNotOptimize(c);
      matched += c.has_value();
    }
  }
  const std::size_t allocations = g_allocations.load() - before;
  const double matches = static_cast<double>(state.iterations()) * N;
  state.SetItemsProcessed(static_cast<std::int64_t>(matches));
  state.counters["allocs_per_match"] = static_cast<double>(allocations) / matches;
  benchmark::DoNotOptimize(matched);
}

void BM_MatchHits(benchmark::State& state) { run_matches(state, kHits); }
void BM_MatchMisses(benchmark::State& state) { run_matches(state, kMisses); }
BENCHMARK(BM_MatchHits);
BENCHMARK(BM_MatchMisses);

}  // namespace

int main(int argc, char** argv) {
  // A plain count outside the harness first.
  constexpr int kRounds = 100000;
  const std::size_t before = g_allocations.load();
  std::size_t matched = 0;
  for (int i = 0; i < kRounds; ++i) {
    for (std::string_view name : kHits) {
      benchmark::DoNotOptimize(name);
      matched += match_command(name).has_value();
    }
    for (std::string_view name : kMisses) {
      benchmark::DoNotOptimize(name);
      matched += match_command(name).has_value();
    }
  }
  const std::size_t allocations = g_allocations.load() - before;
  const std::size_t matches = kRounds * (std::size(kHits) + std::size(kMisses));
  std::printf("dispatch name match: %zu matches (%zu hits), %zu allocations, %.3f per match\n", matches,
              matched, allocations, static_cast<double>(allocations) / matches);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
