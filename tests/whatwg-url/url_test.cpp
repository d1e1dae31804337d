// Behaviour of the parser's C++ interface that the conformance data does not
// reach: byte input that is not UTF-8, embedded NULs, numbers too large for
// any integer, the edges of the host parser's short cuts, strict domain
// checks, the getters' optional parts, and the shell's own addresses.
#include "whatwg-url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

struct HrefCase {
  std::string input;
  std::optional<std::string> href;  // nothing: must fail
};

// Test names carry the input; bytes outside printable ASCII are written as \xNN.
void PrintTo(const HrefCase& c, std::ostream* os) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  *os << '"';
  for (const char ch : c.input) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') {
      *os << "\\x" << kHex[b >> 4] << kHex[b & 0xF];
    } else {
      *os << ch;
    }
  }
  *os << '"';
}

class HrefTest : public testing::TestWithParam<HrefCase> {};

TEST_P(HrefTest, ParsesToHref) {
  const auto& c = GetParam();
  const auto url = whatwg_url::Url::parse(c.input);
  ASSERT_EQ(url.has_value(), c.href.has_value()) << (url ? url->href() : "failure");
  if (url) {
    EXPECT_EQ(url->href(), *c.href);
    // Reading the result back gives the same address and an equal value.
    const auto again = whatwg_url::Url::parse(url->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), url->href());
    EXPECT_EQ(whatwg_url::Url::parse(c.input), url);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, HrefTest,
    testing::Values(
        // Ill-formed UTF-8 is read with U+FFFD for each bad sequence.
        HrefCase{"http://h/\xFF", "http://h/%EF%BF%BD"}, HrefCase{"http://h/?\xC3", "http://h/?%EF%BF%BD"},
        HrefCase{"http://h/#\xE2\x82", "http://h/#%EF%BF%BD"},
        HrefCase{"sc:\xED\xA0\x80", "sc:%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // a UTF-16 surrogate
        HrefCase{"http://h/\xC0\xAF", "http://h/%EF%BF%BD%EF%BF%BD"},   // overlong "/"
        // A host that is not UTF-8 is refused, raw or percent-encoded.
        HrefCase{"http://\xFF.com/", std::nullopt}, HrefCase{"http://%FF.com/", std::nullopt},
        HrefCase{"http://%C3%A9.com/", "http://xn--9ca.com/"},
        // Past a non-ASCII byte, tabs and newlines are still dropped and bad
        // sequences still repaired.
        HrefCase{"http://\u00E9.com/a\tb\nc\r", "http://xn--9ca.com/abc"},
        HrefCase{"http://\u00E9.com/\u00E9\xC3", "http://xn--9ca.com/%C3%A9%EF%BF%BD"},
        // The same within the last eight bytes, which are read as one word.
        HrefCase{"http://h/abcde\tf", "http://h/abcdef"},
        HrefCase{"http://h/a\u00E9b\tc", "http://h/a%C3%A9bc"},
        HrefCase{"http://h/\u00E9\x01"
                 "ab",
                 "http://h/%C3%A9%01ab"},
        // A NUL inside the view is data, not the end of the text.
        HrefCase{"http://h/a\0b"s, "http://h/a%00b"}, HrefCase{"http://h\0/"s, std::nullopt},
        HrefCase{"sc://h\0/"s, std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    Numbers, HrefTest,
    testing::Values(HrefCase{"http://h:65535/", "http://h:65535/"}, HrefCase{"http://h:65536/", std::nullopt},
                    HrefCase{"http://h:000000000000000000000000080/", "http://h/"},
                    HrefCase{"http://h:18446744073709551617/", std::nullopt},  // 2^64 + 1
                    HrefCase{"http://4294967295/", "http://255.255.255.255/"},
                    HrefCase{"http://4294967296/", std::nullopt},
                    HrefCase{"http://18446744073709551616/", std::nullopt},  // 2^64 wraps to 0 unless capped
                    HrefCase{"http://0x00000000000000000000000001/", "http://0.0.0.1/"},
                    HrefCase{"http://0x10000000000000000/", std::nullopt},
                    HrefCase{"http://1.0x10000000000000000/", std::nullopt},
                    HrefCase{"http://[1:0::]/", "http://[1::]/"},
                    HrefCase{"http://[0:0:1:0:0:0:1:0]/", "http://[0:0:1::1:0]/"}));

// The host parser takes short cuts: an IPv4 address already written as it
// serializes is copied, ASCII domains are lower-cased in place, and other
// domains go to ICU through buffers of their own. These are the edges of
// each, and of the fall-backs behind them.
INSTANTIATE_TEST_SUITE_P(
    Hosts, HrefTest,
    testing::Values(
        // IPv4: only four decimal numbers up to 255 without leading zeros are
        // copied as they are; a trailing dot goes.
        HrefCase{"http://1.2.3.4./", "http://1.2.3.4/"},
        HrefCase{"http://0.0.0.0:8080/", "http://0.0.0.0:8080/"},
        HrefCase{"http://010.0.0.1/", "http://8.0.0.1/"}, HrefCase{"http://1.2.3.0256/", "http://1.2.3.174/"},
        HrefCase{"http://1.2.3/", "http://1.2.0.3/"}, HrefCase{"http://1.2.3.256/", std::nullopt},
        HrefCase{"http://1.2.3.4.5/", std::nullopt}, HrefCase{"http://1.2.3.09/", std::nullopt},
        // Domains that only look like addresses, or end in a number that is one.
        HrefCase{"http://1.2.3.4x/", "http://1.2.3.4x/"}, HrefCase{"http://1.2.3.4../", "http://1.2.3.4../"},
        HrefCase{"http://example.1e/", "http://example.1e/"}, HrefCase{"http://example.0x/", std::nullopt},
        HrefCase{"http://0X7F.1/", "http://127.0.0.1/"},
        HrefCase{"http://\uFF11\uFF12\uFF17.\uFF10.\uFF10.\uFF11/", "http://127.0.0.1/"},
        HrefCase{"http://\u00E9.0x1/", std::nullopt},
        // IPv6: the first longest run of two or more zero pieces is compressed.
        HrefCase{"http://[0:0:0:0:0:0:0:0]/", "http://[::]/"},
        HrefCase{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        HrefCase{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        HrefCase{"http://[1:0:0:2:3:0:0:4]/", "http://[1::2:3:0:0:4]/"},
        HrefCase{"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},
        HrefCase{"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]/"},
        HrefCase{"http://[00FF::0001]/", "http://[ff::1]/"},
        HrefCase{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        // Domains that mix ASCII and non-ASCII labels, in either order.
        HrefCase{"http://B\u00FCcher.EXAMPLE/", "http://xn--bcher-kva.example/"},
        HrefCase{"http://\u00FC.A.B/", "http://xn--tda.a.b/"},
        HrefCase{"http://a.b.\u00FC/", "http://a.b.xn--tda/"},
        HrefCase{"http://xn--mnchen-3ya.\u00FC/", "http://xn--mnchen-3ya.xn--tda/"},
        HrefCase{"http://\U0001F600.com/", "http://xn--e28h.com/"},  // a pair of UTF-16 surrogates
        HrefCase{"http://\uFF25\uFF38\uFF21\uFF2D\uFF30\uFF2C\uFF25.com/", "http://example.com/"},
        HrefCase{"http://ex\u00ADample.com/", "http://example.com/"},
        HrefCase{"http://\u00FC%2Ecom/", "http://xn--tda.com/"},
        // The authority's one scan: a colon before the "@", brackets before it.
        HrefCase{"http://h:8080@x/", "http://h:8080@x/"},
        HrefCase{"http://[::1]@h/", "http://%5B:%3A1%5D@h/"}, HrefCase{"http://h:1:2/", std::nullopt},
        HrefCase{"http://h]x/", std::nullopt}));

// More than the stack buffers for ICU hold, going in and coming out.
TEST(UrlHost, LongInternationalDomain) {
  std::string input = "http://", expected = "http://";
  for (int i = 0; i < 150; ++i) {
    input += i == 0 ? "\u00FC" : ".\u00FC";
    expected += i == 0 ? "xn--tda" : ".xn--tda";
  }
  const auto url = whatwg_url::Url::parse(input + "/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), expected + "/");
}

INSTANTIATE_TEST_SUITE_P(
    ShellAddresses, HrefTest,
    testing::Values(HrefCase{"https://web.tovak.ir/app/bookmarks?standalone=1&sv=1.0.0.13",
                             "https://web.tovak.ir/app/bookmarks?standalone=1&sv=1.0.0.13"},
                    // Scheme and host in capitals are written in lower case; the path is kept.
                    HrefCase{"HTTPS://WEB.TOVAK.IR/App/Bookmarks", "https://web.tovak.ir/App/Bookmarks"},
                    HrefCase{"https://نشانک.tovak.ir/app", "https://xn--mgbz5cc90c.tovak.ir/app"},
                    HrefCase{"  https://web.tovak.ir/\n", "https://web.tovak.ir/"}));

TEST(UrlParse, AgainstBaseText) {
  const auto url = whatwg_url::Url::parse("../x?q", std::string_view("https://web.tovak.ir/app/bookmarks/"));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://web.tovak.ir/app/x?q");
  EXPECT_FALSE(whatwg_url::Url::parse("x", std::string_view("not a url")));
  EXPECT_FALSE(whatwg_url::Url::parse("relative/only"));
}

TEST(UrlParse, OptionalPartsStayDistinct) {
  struct Case {
    const char* input;
    std::optional<std::string> query, fragment, host;
    std::optional<std::uint16_t> port;
    bool opaque_path;
  };
  const Case cases[] = {
      {"https://h/p", std::nullopt, std::nullopt, "h", std::nullopt, false},
      {"https://h/p?#", "", "", "h", std::nullopt, false},
      {"https://h:8443/p?a#b", "a", "b", "h", 8443, false},
      {"sc:/p", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"sc:///p", std::nullopt, std::nullopt, "", std::nullopt, false},
      {"mailto:a@b?x", "x", std::nullopt, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = whatwg_url::Url::parse(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->serialized_host(), c.host);
    EXPECT_EQ(url->has_host(), c.host.has_value());
    EXPECT_EQ(url->port_number(), c.port);
    EXPECT_EQ(url->has_opaque_path(), c.opaque_path);
  }
  // The getters cannot tell an empty query from none; the values can.
  EXPECT_NE(whatwg_url::Url::parse("https://h/p?"), whatwg_url::Url::parse("https://h/p"));
}

TEST(UrlHost, ParserOnItsOwn) {
  struct Case {
    const char* input;
    bool opaque;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"", false, std::nullopt},
      {"", true, ""},
      {"[", false, std::nullopt},
      {"[]", false, std::nullopt},
      {"[::1]", false, "[::1]"},
      {"[::1]", true, "[::1]"},
      {"EXAMPLE.com", false, "example.com"},
      {"EXAMPLE.com", true, "EXAMPLE.com"},
      {"0x7f.1", false, "127.0.0.1"},
      {"0x7f.1", true, "0x7f.1"},
      {"%41.com", false, "a.com"},
      {"%41.com", true, "%41.com"},
      {"a b", true, std::nullopt},
      {"é", true, "%C3%A9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whatwg_url::parse_host(c.input, c.opaque), c.host)
        << '"' << c.input << "\" opaque " << c.opaque;
  }
}

TEST(UrlHost, DomainToAsciiStrictness) {
  struct Case {
    const char* domain;
    std::optional<std::string> lenient, strict;
  };
  const Case cases[] = {
      {"faß.DE", "xn--fa-hia.de", "xn--fa-hia.de"},
      {"Example.com", "example.com", "example.com"},
      {"-x.com", "-x.com", std::nullopt},        // leading hyphen
      {"ab--c.com", "ab--c.com", std::nullopt},  // hyphens in 3rd and 4th place
      {"a_b.com", "a_b.com", std::nullopt},      // not a letter, digit or hyphen
      {"a..b", "a..b", std::nullopt},            // empty label
      {"a\xC2\xAD", "a", "a"},                   // soft hyphen is ignored
      {"\xC2\xAD", std::nullopt, std::nullopt},  // nothing left
      {"a%b", std::nullopt, std::nullopt},       // forbidden in a domain
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whatwg_url::domain_to_ascii(c.domain, false), c.lenient) << c.domain;
    EXPECT_EQ(whatwg_url::domain_to_ascii(c.domain, true), c.strict) << c.domain << " strict";
  }
}

}  // namespace
