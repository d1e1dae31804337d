#include <base/base64.h>
#include <base/glib_ptr.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace {

using base::Base64Rules;
using base::decode_base64;

// What the page bridge gave for a byte body before it had its own decoder:
// the alphabet and "=" checked first, then GLib's decoder.
std::optional<std::string> glib_groups(const std::string& text) {
  for (char c : text) {
    if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=')) return std::nullopt;
  }
  gsize len = 0;
  base::GUniquePtr<guchar> raw(g_base64_decode(text.c_str(), &len));
  return std::string(reinterpret_cast<const char*>(raw.get()), len);
}

// Where the two rule sets part: white space, "=" and a short last group.
TEST(Base64, RulesDifferOnWhiteSpacePaddingAndShortGroups) {
  using Out = std::optional<std::string>;
  struct Case {
    std::string input;
    Out stream;
    Out groups;
  };
  const Case cases[] = {
      {"YWJj", "abc", "abc"},
      {"", "", ""},
      {"YWJjZA==", "abcd", "abcd"},
      {"YWJjZGU=", "abcde", "abcde"},
      {"YWJjZA", "abcd", "abc"},  // a short last group adds nothing to groups
      {"Y", "", ""},
      {"YW Jj", "abc", std::nullopt},
      {"YW\nJj", "abc", std::nullopt},
      {"YW=Jj", "a", "a\t"},        // "=" in the third place drops the second byte only
      {"YW=!", "a", std::nullopt},  // groups checks everything after "=" as well
      {"=!", "", std::nullopt},
      {"YQ==YWJj", "a", "aabc"},  // groups reads on after a padded group
      {"YQ=", "a", ""},
      {"====", "", std::string(1, '\0')},
      {"+/+/", "\xfb\xff\xbf", "\xfb\xff\xbf"},
      {"YW!j", std::nullopt, std::nullopt},
      {"YW-_", std::nullopt, std::nullopt},
      {std::string("YW\0Jj", 5), std::nullopt, std::nullopt},
      {"YWJj\xc3\xa9", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64(c.input, Base64Rules::Stream), c.stream) << c.input;
    EXPECT_EQ(decode_base64(c.input, Base64Rules::Groups), c.groups) << c.input;
    EXPECT_EQ(glib_groups(c.input), c.groups) << c.input;
  }
}

// Every text of up to six characters drawn from the alphabet's edges, "=",
// white space and a refused byte decodes as GLib decodes it.
TEST(Base64, GroupsDecodesShortTextsAsGlibDoes) {
  const std::string chars = "A/9=+ !";
  std::string text;
  for (int len = 0; len <= 6; ++len) {
    std::vector<int> digits(static_cast<std::size_t>(len), 0);
    while (true) {
      text.clear();
      for (int d : digits) text += chars[static_cast<std::size_t>(d)];
      ASSERT_EQ(decode_base64(text, Base64Rules::Groups), glib_groups(text)) << '"' << text << '"';
      int at = len - 1;
      while (at >= 0 && ++digits[static_cast<std::size_t>(at)] == static_cast<int>(chars.size())) {
        digits[static_cast<std::size_t>(at)] = 0;
        --at;
      }
      if (at < 0) break;
    }
  }
}

// Long texts take the decoder's fast path; "=" strewn in breaks it up.
TEST(Base64, GroupsDecodesLongTextsAsGlibDoes) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string text(rng() % 200, 'A');
    for (auto& c : text) c = rng() % 40 == 0 ? '=' : alphabet[rng() % 64];
    ASSERT_EQ(decode_base64(text, Base64Rules::Groups), glib_groups(text)) << text;
  }
}

// Long texts of whole groups of the alphabet with white space strewn in,
// which shifts the fast path by every number of pending bits: the bytes
// GLib's stepwise decoder (which skips what is not the alphabet, and keeps
// back a group short of four) makes of them.
TEST(Base64, StreamDecodesLongTextsAsGlibsStepDoes) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(12);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (std::size_t left = rng() % 50 * 4; left > 0;) {
      if (rng() % 30 == 0) {
        text += "\t\n\r "[rng() % 4];
      } else {
        text += alphabet[rng() % 64];
        --left;
      }
    }
    std::string theirs(text.size(), '\0');
    gint state = 0;
    guint save = 0;
    theirs.resize(g_base64_decode_step(text.data(), text.size(), reinterpret_cast<guchar*>(theirs.data()),
                                       &state, &save));
    ASSERT_EQ(decode_base64(text, Base64Rules::Stream), theirs) << '"' << text << '"';
  }
}

// Texts long enough for the decoder's widest blocks, with one byte of every
// value at each place of the first two blocks: the block path must take
// exactly the alphabet, and hand everything else to the byte-wise rules.
TEST(Base64, EveryByteAtEveryPlaceOfALongText) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(13);
  // One character past whole groups, so that a white space put in leaves
  // whole groups, and a lone last character adds nothing either way.
  std::string base(129, 'A');
  for (auto& c : base) c = alphabet[rng() % 64];
  auto glib_step = [](const std::string& text) {
    std::string out(text.size(), '\0');
    gint state = 0;
    guint save = 0;
    out.resize(
        g_base64_decode_step(text.data(), text.size(), reinterpret_cast<guchar*>(out.data()), &state, &save));
    return out;
  };
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool in_alphabet = alphabet.find(c) != std::string::npos;
    const bool space = c == '\t' || c == '\n' || c == '\r' || c == ' ';
    for (std::size_t at = 0; at < 64; ++at) {
      std::string text = base;
      text[at] = c;
      ASSERT_EQ(decode_base64(text, Base64Rules::Groups), glib_groups(text))
          << "byte " << byte << " at " << at;
      const auto stream = decode_base64(text, Base64Rules::Stream);
      if (in_alphabet || space) {
        ASSERT_EQ(stream, glib_step(text)) << "byte " << byte << " at " << at;
      } else if (c == '=') {
        ASSERT_EQ(stream, decode_base64(text.substr(0, at), Base64Rules::Stream)) << "at " << at;
      } else {
        ASSERT_EQ(stream, std::nullopt) << "byte " << byte << " at " << at;
      }
    }
  }
}

}  // namespace
