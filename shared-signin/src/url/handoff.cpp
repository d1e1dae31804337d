#include "shared-signin/platform.h"
#include "shared-signin/url.h"
#include "text.h"

#include <string>

namespace shared_signin {

std::string path_of(std::string_view address) {
  std::string_view text = trim_white_space(address);
  if (const auto scheme = text.find("://"); scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
  std::string path;
  const auto cut = text.find_first_of("/?#");
  if (cut == std::string_view::npos) {
    path = "/";
  } else if (text[cut] == '/') {
    path = std::string(text.substr(cut));
  } else {
    path.reserve(text.size() - cut + 1);
    path += '/';
    path += text.substr(cut);
  }
  std::size_t drop = 0;
  while (path.size() - drop > 1 && path.compare(drop, 2, "//") == 0) ++drop;
  return path.substr(drop);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string handoff_url(std::string_view ticket, std::string_view next) {
  std::string url(platform_settings().web_origin);
  url += "/api/sso/session?ticket=";
  url += percent_encode(ticket);
  url += "&next=";
  url += percent_encode(next);
  return url;
}

}  // namespace shared_signin
