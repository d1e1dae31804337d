// Parses arbitrary bytes as a URL, alone and against bases of each kind, and
// checks that the written-back address reads back as itself.
#include "whatwg-url/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check_round_trip(const whatwg_url::Url& url) {
  const std::string href = url.href();
  const auto again = whatwg_url::Url::parse(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "href does not read back as itself: %s -> %s\n", href.c_str(),
                 again ? again->href().c_str() : "failure");
    std::abort();
  }
  // The getters must not crash either.
  (void)url.origin();
  (void)url.host();
  (void)url.search();
  (void)url.hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const whatwg_url::Url bases[] = {
      *whatwg_url::Url::parse("https://user:pass@web.tovak.ir:8443/app/bookmarks?q#f"),
      *whatwg_url::Url::parse("file:///C:/dir/file"),
      *whatwg_url::Url::parse("sc://host/a/b"),
      *whatwg_url::Url::parse("sc:opaque?q#f"),
  };
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto url = whatwg_url::Url::parse(input)) check_round_trip(*url);
  for (const auto& base : bases) {
    if (const auto url = whatwg_url::Url::parse(input, &base)) check_round_trip(*url);
  }
  (void)whatwg_url::parse_host(input, false);
  (void)whatwg_url::parse_host(input, true);
  return 0;
}
