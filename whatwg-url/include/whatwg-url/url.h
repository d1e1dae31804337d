// A URL parser that follows the WHATWG URL Standard (url.spec.whatwg.org):
// the basic URL parser with and without a base, the host parser (domains
// through UTS #46, IPv4, IPv6, opaque hosts), the serializer, the origin and
// the standard's getters. Parsing answers a value or nothing; it never throws.
// Input is UTF-8; an ill-formed sequence reads as U+FFFD, as a browser
// decoding the bytes would read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace whatwg_url {

class Url {
 public:
  // Parses `input` as a URL, against `base` when given. Nothing on failure.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  // Parses `input` against the URL text `base`; nothing when either fails.
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // The serializer's output. The URL is kept in this form, so reading it
  // costs nothing.
  const std::string& href() const { return href_; }
  // The ASCII serialization of the origin; "null" for an opaque origin.
  std::string origin() const;

  // The standard's getters.
  std::string protocol() const;  // scheme + ":"
  std::string username() const;
  std::string password() const;
  std::string host() const;      // host, then ":" and port when there is one
  std::string hostname() const;  // serialized host, "" when there is none
  std::string port() const;
  std::string pathname() const;
  std::string search() const;  // "" or "?" + query
  std::string hash() const;    // "" or "#" + fragment

  // The views below point into the URL and are valid while it lives unchanged.
  // The scheme as the parser writes it (lower case, no colon).
  std::string_view scheme() const { return std::string_view(href_.data(), scheme_end_); }
  // Whether the URL has a host (an empty host counts as a host).
  bool has_host() const { return has_host_; }
  // The serialized host; nothing when the URL has no host.
  std::optional<std::string_view> serialized_host() const;
  std::optional<std::uint16_t> port_number() const { return port_; }
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_; }

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class Parser;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::string_view path_view() const;

  // The serialized URL and where its parts lie in it:
  //   scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" query] ["#" fragment]
  // The "/." is written when there is no host and the path starts with an
  // empty segment, so that the path does not read back as a host.
  std::string href_;
  std::size_t scheme_end_ = 0;    // the ":" after the scheme
  std::size_t username_end_ = 0;  // ":" before the password, "@", or the host's start
  std::size_t host_begin_ = 0;
  std::size_t host_end_ = 0;
  std::size_t authority_end_ = 0;       // after the port; after the scheme's ":" without a host
  std::size_t path_begin_ = 0;          // after any "/."
  std::size_t query_begin_ = kNone;     // the "?"
  std::size_t fragment_begin_ = kNone;  // the "#"
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool opaque_path_ = false;
};

// The host parser on its own, as the standard defines it: answers the
// serialized host, or nothing on failure. `is_opaque` selects the opaque-host
// parser used for non-special schemes.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque = false);

// Domain to ASCII (UTS #46 with the standard's options); nothing on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace whatwg_url
