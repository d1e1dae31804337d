// Our URL parser beside ada, in one process and on the same inputs.
//
// usage: url_vs_ada <urltestdata.json> <realistic URL list> [rounds] [timed URLs]
//
// First both parsers read every input (the conformance cases with their
// bases, the conformance hrefs and the whole realistic list) and every
// disagreement on the href, or on whether the input parses, is printed.
// Then two sets are timed, parse and serialise: the first [timed URLs] of the
// realistic list and the conformance hrefs. Each round times ours and ada's
// back to back, the order alternating from round to round so that neither
// always runs on a warmer cache; the figures are the median and quartiles of
// each side and of the per-round ratio.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../support/paired.h"
#include "ada.h"
#include "whatwg/url.h"

namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
};

std::optional<std::string> ours(const Case& c) {
  std::optional<whatwg::Url> url;
  if (c.base) {
    url = whatwg::Url::parse(c.input, std::string_view(*c.base));
  } else {
    url = whatwg::Url::parse(c.input);
  }
  if (!url) return std::nullopt;
  return url->href();
}

std::optional<std::string> theirs(const Case& c) {
  if (c.base) {
    auto base = ada::parse<ada::url_aggregator>(*c.base);
    if (!base) return std::nullopt;
    auto url = ada::parse<ada::url_aggregator>(c.input, &*base);
    if (!url) return std::nullopt;
    return std::string(url->get_href());
  }
  auto url = ada::parse<ada::url_aggregator>(c.input);
  if (!url) return std::nullopt;
  return std::string(url->get_href());
}

// The timed loops: parse one absolute URL and serialise it. The summed
// lengths keep the compiler from dropping the work.
std::size_t run_ours(const std::vector<std::string>& inputs) {
  std::size_t sum = 0;
  for (const auto& in : inputs) {
    if (auto url = whatwg::Url::parse(in)) sum += url->href().size();
  }
  return sum;
}

std::size_t run_ada(const std::vector<std::string>& inputs) {
  std::size_t sum = 0;
  for (const auto& in : inputs) {
    if (auto url = ada::parse<ada::url_aggregator>(in)) sum += url->get_href().size();
  }
  return sum;
}

volatile std::size_t g_sink;

void time_set(const char* name, const std::vector<std::string>& inputs, int rounds) {
  std::size_t bytes = 0;
  for (const auto& s : inputs) bytes += s.size();
  // Enough passes per round that one round takes a few milliseconds.
  const int passes = std::max(1, static_cast<int>(2'000'000 / std::max<std::size_t>(bytes, 1)));
  using Clock = std::chrono::steady_clock;
  auto time = [&](auto run) {
    const auto start = Clock::now();
    for (int i = 0; i < passes; ++i) g_sink = g_sink + run(inputs);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / passes;
  };
  // One untimed pass each warms caches and ICU's data.
  g_sink = run_ours(inputs) + run_ada(inputs);
  std::vector<double> our_times, ada_times, ratios;
  for (int r = 0; r < rounds; ++r) {
    double a = 0, b = 0;
    for (int kind : bench::round_order(r, 2)) {
      if (kind == 0) {
        a = time(run_ours);
      } else {
        b = time(run_ada);
      }
    }
    our_times.push_back(a);
    ada_times.push_back(b);
    ratios.push_back(a / b);
  }
  const bench::Spread o = bench::spread_of(our_times), d = bench::spread_of(ada_times),
                      q = bench::spread_of(ratios);
  std::printf("%s: %zu URLs, %.1f bytes each on average, %d rounds of %d passes, alternating\n", name,
              inputs.size(), static_cast<double>(bytes) / static_cast<double>(inputs.size()), rounds, passes);
  std::printf("  ours   median %9.1f us  IQR %9.1f .. %9.1f  (%.0f ns per URL)\n", o.median, o.q1, o.q3,
              o.median * 1000.0 / static_cast<double>(inputs.size()));
  std::printf("  ada    median %9.1f us  IQR %9.1f .. %9.1f  (%.0f ns per URL)\n", d.median, d.q1, d.q3,
              d.median * 1000.0 / static_cast<double>(inputs.size()));
  std::printf("  ours/ada  median %.3f  IQR %.3f .. %.3f\n", q.median, q.q1, q.q3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <urltestdata.json> <realistic URL list> [rounds] [timed URLs]\n",
                 argv[0]);
    return 2;
  }
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 21;
  const std::size_t timed = argc > 4 ? static_cast<std::size_t>(std::atol(argv[4])) : 4000;

  std::ifstream data(argv[1]);
  if (!data) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  std::vector<Case> cases;
  std::vector<std::string> conformance_hrefs;
  for (const auto& c : nlohmann::json::parse(data)) {
    if (!c.is_object()) continue;
    Case one{c["input"].get<std::string>(), std::nullopt};
    if (c.contains("base") && !c["base"].is_null()) one.base = c["base"].get<std::string>();
    cases.push_back(std::move(one));
    if (c.contains("href")) conformance_hrefs.push_back(c["href"].get<std::string>());
  }
  for (const auto& href : conformance_hrefs) cases.push_back({href, std::nullopt});

  std::ifstream list(argv[2]);
  if (!list) {
    std::fprintf(stderr, "cannot open %s\n", argv[2]);
    return 2;
  }
  std::vector<std::string> realistic;
  for (std::string line; std::getline(list, line);) realistic.push_back(line);
  for (const auto& url : realistic) cases.push_back({url, std::nullopt});
  realistic.resize(std::min(realistic.size(), timed));

  std::size_t disagreements = 0;
  for (const auto& c : cases) {
    const auto a = ours(c);
    const auto b = theirs(c);
    if (a == b) continue;
    ++disagreements;
    std::printf("disagreement: input \"%s\"%s%s%s\n  ours %s\n  ada  %s\n", c.input.c_str(),
                c.base ? " base \"" : "", c.base ? c.base->c_str() : "", c.base ? "\"" : "",
                a ? a->c_str() : "(failure)", b ? b->c_str() : "(failure)");
  }
  std::printf("inputs checked: %zu, disagreements: %zu\n", cases.size(), disagreements);

  time_set("realistic", realistic, rounds);
  time_set("conformance hrefs", conformance_hrefs, rounds);
  return 0;
}
