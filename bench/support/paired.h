// Figures for paired, alternating comparisons: each round measures every
// kind once, in an order that changes from round to round, so that a drift
// in the machine's load weighs on all kinds alike. Prints the median and the
// interquartile range of each kind and of the per-round ratios.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Spread {
  double median = 0;
  double q1 = 0;
  double q3 = 0;
  double min = 0;
  double max = 0;
};

// Quartiles by linear interpolation between the order statistics.
inline Spread spread_of(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    const double pos = q * static_cast<double>(values.size() - 1);
    const std::size_t lo = static_cast<std::size_t>(pos);
    const std::size_t hi = std::min(lo + 1, values.size() - 1);
    return values[lo] + (values[hi] - values[lo]) * (pos - static_cast<double>(lo));
  };
  s.median = at(0.5);
  s.q1 = at(0.25);
  s.q3 = at(0.75);
  s.min = values.front();
  s.max = values.back();
  return s;
}

// "name: median 12.3 unit (IQR 12.1-12.6, range 11.9-13.0, n=15)"
inline void print_spread(const std::string& name, const std::vector<double>& values, const char* unit) {
  const Spread s = spread_of(values);
  std::printf("%-34s median %.4g %s (IQR %.4g-%.4g, range %.4g-%.4g, n=%zu)\n", (name + ":").c_str(),
              s.median, unit, s.q1, s.q3, s.min, s.max, values.size());
}

// Per-round ratios a[i] / b[i] of two kinds measured in the same rounds.
inline std::vector<double> paired_ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (b[i] != 0) ratios.push_back(a[i] / b[i]);
  }
  return ratios;
}

// The order in which a round measures its kinds: rotated by one each round.
inline std::vector<int> round_order(int round, int kinds) {
  std::vector<int> order;
  for (int i = 0; i < kinds; ++i) order.push_back((round + i) % kinds);
  return order;
}

}  // namespace bench
