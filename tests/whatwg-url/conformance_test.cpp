// Runs the URL parser over the shared conformance data: every case of
// urltestdata.json (failures included) and every host of toascii.json.
#include "whatwg-url/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/uvernum.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// EXPECT_TRUE does not stop the function, and ASSERT_TRUE could not be used in one that returns a
// value. A file that cannot be opened is reported by name here, and the parse of the unreadable
// stream then throws, which ends the calling test.
nlohmann::json load(const std::string& name) {
  std::ifstream in(std::string(URL_DATA_DIR) + "/" + name);
  EXPECT_TRUE(in) << "cannot open " << name;
  return nlohmann::json::parse(in);
}

// Names a case in failure messages. dump() quotes the text and escapes control characters, so a
// tab or newline in an input stays visible and the message stays on one line.
std::string describe(const nlohmann::json& c) {
  std::ostringstream out;
  out << "input " << c["input"].dump();
  // The contains check must come first: operator[] on a const object requires that the key exists.
  if (c.contains("base") && !c["base"].is_null()) out << " base " << c["base"].dump();
  return out.str();
}

// Each case collects its mismatches in `fault`, and an empty text at the end means a pass. One bad
// case thus reports all its differing parts and does not stop the run.
TEST(UrlConformance, UrlTestData) {
  const nlohmann::json cases = load("urltestdata.json");
  int ran = 0, passed = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comments
    ++ran;
    const std::string input = c["input"];
    std::optional<whatwg_url::Url> base;
    // Stays true when the case names no base, so "no base" and "a base that does not parse" remain
    // apart.
    bool base_ok = true;
    if (c.contains("base") && !c["base"].is_null()) {
      base = whatwg_url::Url::parse(c["base"].get<std::string>());
      base_ok = base.has_value();
    }
    // A base that does not parse makes the whole case a failure instead of a parse without base:
    // it passes if the case expects failure and is a fault otherwise.
    const auto url = base_ok ? whatwg_url::Url::parse(input, base ? &*base : nullptr) : std::nullopt;
    std::ostringstream fault;
    if (c.value("failure", false)) {
      if (url) fault << "parsed as " << url->href() << " but must fail";
    } else if (!url) {
      fault << "failed but must give " << c["href"].get<std::string>();
    } else {
      const std::pair<const char*, std::string> got[] = {
          {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
          {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
          {"port", url->port()},         {"pathname", url->pathname()}, {"search", url->search()},
          {"hash", url->hash()},         {"origin", url->origin()},
      };
      for (const auto& [key, value] : got) {
        // Only the parts a case lists are compared; a case without "origin", for example, leaves
        // the origin unchecked.
        if (c.contains(key) && c[key].get<std::string>() != value) {
          fault << key << " is " << nlohmann::json(value).dump() << ", expected " << c[key].dump() << "; ";
        }
      }
      // The href must read back as itself, and two parses must agree.
      const auto again = whatwg_url::Url::parse(url->href());
      if (!again || again->href() != url->href()) fault << "href does not parse back to itself; ";
      if (whatwg_url::Url::parse(input, base ? &*base : nullptr) != url) fault << "a second parse differs; ";
    }
    if (fault.str().empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << describe(c) << ": " << fault.str();
    }
  }
  std::cout << "urltestdata.json: " << passed << " of " << ran << " cases passed\n";
  EXPECT_EQ(passed, ran);
  // Without this, data holding no cases would pass as 0 of 0.
  EXPECT_GT(ran, 0);
}

// Hosts whose UTS #46 mapping changed after Unicode 15.0, the version of the
// system ICU (72). The data follows UTS #46 for Unicode 16; these cases pass
// once ICU is 76 or later, and are listed, not failed, until then.
struct IcuVersionGap {
  const char* code_point;  // UTF-8
  const char* change;
};
constexpr IcuVersionGap kIcuVersionGaps[] = {
    {"\u180E", "U+180E MONGOLIAN VOWEL SEPARATOR: disallowed in 15.0, ignored since 15.1"},
    {"\u206B", "U+206B ACTIVATE SYMMETRIC SWAPPING: disallowed in 15.0, ignored since 15.1"},
    {"\u04C0", "U+04C0 CYRILLIC LETTER PALOCHKA: disallowed in 15.0, mapped to U+04CF since 15.1"},
    {"\U0002F868",
     "U+2F868 CJK COMPATIBILITY IDEOGRAPH-2F868: disallowed in 15.0, mapped to U+36FC since 15.1"},
    {"\u2183", "U+2183 ROMAN NUMERAL REVERSED ONE HUNDRED: disallowed in 15.0, mapped to U+2184 since 15.1"},
    {"\u1E9E", "U+1E9E LATIN CAPITAL LETTER SHARP S: mapped to \"ss\" in 15.0, to U+00DF since 16.0"},
};

// Gives the first listed gap whose character occurs in the input, or null. The result points into
// the constant table, so it stays valid.
const IcuVersionGap* icu_version_gap(const std::string& input) {
  if (U_ICU_VERSION_MAJOR_NUM >= 76) return nullptr;
  for (const auto& gap : kIcuVersionGaps) {
    // A byte search is enough, since in UTF-8 one character's bytes never match inside another's.
    // Only the raw character is found, not a percent-encoded or "xn--" form.
    if (input.find(gap.code_point) != std::string::npos) return &gap;
  }
  return nullptr;
}

TEST(UrlConformance, ToAscii) {
  const nlohmann::json cases = load("toascii.json");
  int ran = 0, passed = 0, icu_gaps = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    ++ran;
    const std::string input = c["input"];
    // A null output means the host must be refused. Held as an empty optional, it lets one
    // comparison cover both a wrong host and a wrong success or failure.
    const std::optional<std::string> expected =
        c["output"].is_null() ? std::nullopt : std::optional<std::string>(c["output"].get<std::string>());
    std::ostringstream fault;
    const auto host = whatwg_url::parse_host(input);
    if (host != expected) fault << "host parser gives " << (host ? *host : "failure") << "; ";
    // The same host inside a special URL.
    const auto url = whatwg_url::Url::parse("https://" + input + "/x");
    const std::optional<std::string> url_host =
        url ? std::optional<std::string>(url->hostname()) : std::nullopt;
    if (url_host != expected) fault << "URL host is " << (url_host ? *url_host : "failure") << "; ";
    if (fault.str().empty()) {
      // The gap table is asked only after a mismatch, so a listed host that gives the expected
      // result still counts as passed.
      ++passed;
    } else if (const auto* gap = icu_version_gap(input)) {
      ++icu_gaps;
      std::cout << "not counted, ICU " << U_ICU_VERSION << " predates the data's tables: " << describe(c)
                << ": " << gap->change << "\n";
    } else {
      ADD_FAILURE() << describe(c) << ", expected " << c["output"].dump() << ": " << fault.str();
    }
  }
  std::cout << "toascii.json: " << passed << " of " << ran << " cases passed";
  if (icu_gaps > 0) std::cout << ", " << icu_gaps << " left to the ICU version";
  std::cout << "\n";
  // Cases left to the ICU version are added back, so they do not fail the test, while any other
  // mismatch leaves the sum short of `ran`.
  EXPECT_EQ(passed + icu_gaps, ran);
  EXPECT_GT(ran, 0);
}

}  // namespace
