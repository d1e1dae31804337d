/*
 * Checks the text handling behind a hand-off address: cutting an address down to its path,
 * percent-encoding a value, and joining both with the web origin. The first two tests are tables
 * of input and exact output; the last feeds the result of path_of() into handoff_url().
 */
#include "shared-signin/url.h"

#include "build_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathOf, KeepsPathQueryAndFragment) {
  struct Case {
    const char* address;
    const char* path;
  };
  const Case cases[] = {
      {"https://web.tovak.ir", "/"},
      {"https://web.tovak.ir?x", "/?x"},
      {"https://web.tovak.ir#top", "/#top"},
      {"https://web.tovak.ir/app/bookmarks?standalone=1&sv=1.0.0.13",
       "/app/bookmarks?standalone=1&sv=1.0.0.13"},
      {"https://web.tovak.ir///a//b", "/a//b"},
      {"https://h//", "/"},
      {"/already/a/path?q#f", "/already/a/path?q#f"},
      {"//twice", "/twice"},
      {"no-scheme-host", "/"},
      {"host?q=/x", "/?q=/x"},
      {"  \n https://h/p \t\n", "/p"},
      {"https://h/%2e%2e/./a?b=%20#c", "/%2e%2e/./a?b=%20#c"},
      {"x://y://h/p", "/h/p"},
      {"", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(shared_signin::path_of(c.address), c.path) << c.address;
  EXPECT_EQ(shared_signin::path_of(tovak::build::PANEL_URL), "/app/bookmarks?standalone=1&sv=1.0.0.13");
}

TEST(PercentEncode, EscapesEverythingButUnreserved) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {" ", "%20"},         {"/", "%2F"}, {"?", "%3F"},           {"&", "%26"},
      {"=", "%3D"},         {"+", "%2B"}, {"\xC3\xA9", "%C3%A9"}, {"~.-_", "~.-_"},
      {"AZaz09", "AZaz09"}, {"%", "%25"}, {"\x7F\xFF", "%7F%FF"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shared_signin::percent_encode(c.text), c.encoded) << c.text;
  // Kept out of the table because a C string would end at the zero byte; the explicit length
  // preserves it.
  EXPECT_EQ(shared_signin::percent_encode(std::string("\0", 1)), "%00");
}

TEST(HandoffUrl, JoinsOriginTicketAndNext) {
  const std::string origin(tovak::build::WEB_ORIGIN);
  // The path is encoded as a whole, so its own ? and & become %3F and %26 and cannot start further
  // parameters of the outer address.
  EXPECT_EQ(
      shared_signin::handoff_url("tick+et/1", shared_signin::path_of(tovak::build::PANEL_URL)),
      origin +
          "/api/sso/session?ticket=tick%2Bet%2F1&next=%2Fapp%2Fbookmarks%3Fstandalone%3D1%26sv%3D1.0.0.13");
  EXPECT_EQ(shared_signin::handoff_url("", "/"), origin + "/api/sso/session?ticket=&next=%2F");
}

}  // namespace
