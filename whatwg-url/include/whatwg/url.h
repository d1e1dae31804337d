// A URL parser that follows the WHATWG URL Standard (url.spec.whatwg.org):
// the basic URL parser with and without a base, the host parser (domains
// through UTS #46, IPv4, IPv6, opaque hosts), the serializer, the origin and
// the standard's getters. Parsing answers a value or nothing; it never throws.
// Input is UTF-8; an ill-formed sequence reads as U+FFFD, as a browser
// decoding the bytes would read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace whatwg {

class Url {
 public:
  // Parses `input` as a URL, against `base` when given. Nothing on failure.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  // Parses `input` against the URL text `base`; nothing when either fails.
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // The serializer's output.
  std::string href() const;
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
  std::string search() const;    // "" or "?" + query
  std::string hash() const;      // "" or "#" + fragment

  // The scheme as the parser writes it (lower case, no colon).
  const std::string& scheme() const { return scheme_; }
  // Whether the URL has a host (an empty host counts as a host).
  bool has_host() const { return host_.has_value(); }
  // The serialized host; nothing when the URL has no host.
  const std::optional<std::string>& serialized_host() const { return host_; }
  std::optional<std::uint16_t> port_number() const { return port_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_; }

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialized form
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;    // one element when the path is opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The host parser on its own, as the standard defines it: answers the
// serialized host, or nothing on failure. `is_opaque` selects the opaque-host
// parser used for non-special schemes.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque = false);

// Domain to ASCII (UTS #46 with the standard's options); nothing on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace whatwg
