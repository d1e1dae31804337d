// The page-call reader's time per megabyte, for texts that simdjson reads
// alone and for the same texts with an integer past 64 bits in front, which
// sends them to the second reader. Both should cost about the same per byte
// at every size: a reader whose cost grows faster than the text would let a
// page freeze the main thread before admission has refused its call.
#include "message_json.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// {"n":<number>,"a":[{},{},...]} with `count` empty objects, or an array of
// arrays when `nested` is set.
std::string message(std::size_t count, bool big_integer, bool objects) {
  std::string text = big_integer ? R"({"n":100000000000000000000,"a":[)" : R"({"n":1,"a":[)";
  text.reserve(text.size() + count * 3 + 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ',';
    text += objects ? "{}" : "[]";
  }
  text += "]}";
  return text;
}

void read(benchmark::State& state, bool big_integer, bool objects) {
  const std::string text = message(static_cast<std::size_t>(state.range(0)), big_integer, objects);
  for (auto _ : state) {
    auto value = webview_app::detail::parse_message_json(text);
    if (!value) state.SkipWithError("the text was refused");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_ObjectsFast(benchmark::State& s) { read(s, false, true); }
void BM_ObjectsBigInteger(benchmark::State& s) { read(s, true, true); }
void BM_ArraysFast(benchmark::State& s) { read(s, false, false); }
void BM_ArraysBigInteger(benchmark::State& s) { read(s, true, false); }

}  // namespace

BENCHMARK(BM_ObjectsFast)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectsBigInteger)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArraysFast)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArraysBigInteger)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
