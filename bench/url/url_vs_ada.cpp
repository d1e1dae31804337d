// Our URL parser beside ada, in one process and on the same inputs.
//
// usage: url_vs_ada <urltestdata.json> <realistic URL list> [rounds] [timed URLs]
//
// First both parsers read every input (the conformance cases with their
// bases, the conformance hrefs and the whole realistic list) and every
// disagreement on the href, or on whether the input parses, is printed.
// Then sets are timed, parse and serialise: the first [timed URLs] of the
// realistic list, the conformance hrefs, and for each kind of host (plain
// ASCII domains, IP addresses, international names) the first [timed URLs] of
// the realistic list with such a host, whole and cut down to scheme and
// host, where the host's own cost shows. Each round times ours and ada's
// back to back, the order alternating from round to round so that neither
// always runs on a warmer cache; the figures are the median and quartiles of
// each side and of the per-round ratio.
#include "../support/paired.h"
#include "ada.h"
#include "whatwg-url/url.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
};

std::optional<std::string> ours(const Case& c) {
  std::optional<whatwg_url::Url> url;
  if (c.base) {
    url = whatwg_url::Url::parse(c.input, std::string_view(*c.base));
  } else {
    url = whatwg_url::Url::parse(c.input);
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
    if (auto url = whatwg_url::Url::parse(in)) sum += url->href().size();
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

// ---- Kinds of host ----------------------------------------------------------

enum class HostKind { Plain, Ip, International, None };

// The host as the input writes it: after "//" and any user info, up to the
// port or the path. Good enough for the generated list, which has no odd
// authorities.
std::string_view input_host(std::string_view url) {
  const std::size_t slashes = url.find("://");
  if (slashes == std::string_view::npos) return {};
  std::string_view rest = url.substr(slashes + 3);
  rest = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty() || rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

// Sorted by what the parser has to do with the host: nothing but lower-casing,
// an address to read and write back, or mapping through IDNA.
HostKind host_kind(const std::string& url) {
  const auto parsed = whatwg_url::Url::parse(url);
  if (!parsed || !parsed->is_special() || parsed->scheme() == "file") return HostKind::None;
  const auto host = parsed->serialized_host();
  if (!host || host->empty()) return HostKind::None;
  if (host->front() == '[' || host->find_first_not_of("0123456789.") == std::string_view::npos) {
    return HostKind::Ip;
  }
  for (const char ch : input_host(url)) {
    if (static_cast<unsigned char>(ch) >= 0x80 || ch == '%') return HostKind::International;
  }
  return HostKind::Plain;
}

// Times one set and prints its figures; answers the median of the per-round
// ratios.
double time_set(const char* name, const std::vector<std::string>& inputs, int rounds) {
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
  return q.median;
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
  std::vector<std::string> by_kind[3], hosts_by_kind[3];
  for (const auto& url : realistic) {
    const auto kind = static_cast<std::size_t>(host_kind(url));
    if (kind >= 3 || by_kind[kind].size() >= timed) continue;
    by_kind[kind].push_back(url);
    const std::string_view host = input_host(url);
    hosts_by_kind[kind].push_back(url.substr(0, url.find("://") + 3) + std::string(host) + "/");
  }
  for (const auto& set : hosts_by_kind) {
    for (const auto& url : set) cases.push_back({url, std::nullopt});
  }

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

  realistic.resize(std::min(realistic.size(), timed));

  time_set("realistic", realistic, rounds);
  time_set("conformance hrefs", conformance_hrefs, rounds);
  static const char* const kKindNames[] = {"plain hosts", "IP hosts", "international hosts"};
  double whole[3], bare[3];
  for (std::size_t k = 0; k < 3; ++k) {
    whole[k] = time_set((std::string(kKindNames[k]) + ", whole URLs").c_str(), by_kind[k], rounds);
    bare[k] =
        time_set((std::string(kKindNames[k]) + ", scheme and host only").c_str(), hosts_by_kind[k], rounds);
  }
  std::printf("ours/ada by kind of host (whole URLs; scheme and host only):\n");
  for (std::size_t k = 0; k < 3; ++k) std::printf("  %-20s %.3f  %.3f\n", kKindNames[k], whole[k], bare[k]);
  return 0;
}
