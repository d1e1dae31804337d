// The host parser: domains through UTS #46, IPv4 in all its legacy forms,
// IPv6, and opaque hosts for non-special schemes.
#include <unicode/uidna.h>

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/text.h>

#include "internal.h"
#include "whatwg/url.h"

namespace whatwg {

namespace {

using detail::is_ascii_digit;
using detail::is_ascii_hex;

constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out += static_cast<char>(detail::hex_value(in[i + 1]) * 16 + detail::hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// ---- IPv4 -----------------------------------------------------------------

// Values are capped just above 2^32: anything that large fails the range
// checks anyway, and the cap keeps long digit runs from overflowing.
constexpr std::uint64_t kIpv4Cap = std::uint64_t{1} << 33;

std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : in) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex(ch)) return std::nullopt;
      digit = detail::hex_value(ch);
    } else {
      if (!is_ascii_digit(ch) || ch - '0' >= radix) return std::nullopt;
      digit = ch - '0';
    }
    value = value * radix + digit;
    if (value > kIpv4Cap) value = kIpv4Cap;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (const char ch : last) digits = digits && is_ascii_digit(ch);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((a >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
  return out;
}

// ---- IPv6 -----------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + detail::hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& a) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (a[i] >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Domains --------------------------------------------------------------

const UIDNA* uts46(bool strict) {
  static constexpr uint32_t kBase = UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                    UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;
  static const UIDNA* const lenient = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(kBase, &status);
    return U_FAILURE(status) ? nullptr : idna;
  }();
  static const UIDNA* const strict_idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(kBase | UIDNA_USE_STD3_RULES, &status);
    return U_FAILURE(status) ? nullptr : idna;
  }();
  return strict ? strict_idna : lenient;
}

std::optional<std::string> icu_to_ascii(std::string_view domain, bool strict) {
  const UIDNA* idna = uts46(strict);
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
  // ICU cannot leave CheckHyphens or VerifyDnsLength off; in lenient mode the
  // errors those checks raise are dropped here instead.
  const uint32_t ignored =
      strict ? 0u
             : (UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
  std::string out(domain.size() * 2 + 32, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> parse_opaque_host(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (const char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    if (is_forbidden_host_code_point(b)) return std::nullopt;
    detail::append_encoded(out, b, detail::kC0Control);
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  bool ascii = true;
  for (const char ch : domain) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii && !be_strict) {
    // UTS #46 with these options maps an ASCII domain to its lower-case form;
    // ASCII "xn--" labels are kept as they are, undecoded, as browsers do.
    result.reserve(domain.size());
    for (const char ch : domain) result += detail::ascii_lower(ch);
  } else {
    // A domain that is not UTF-8 holds U+FFFD after decoding, which UTS #46
    // refuses.
    if (!base::is_valid_utf8(domain)) return std::nullopt;
    auto mapped = icu_to_ascii(domain, be_strict);
    if (!mapped) return std::nullopt;
    result = std::move(*mapped);
  }
  if (result.empty()) return std::nullopt;
  for (const char ch : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  return result;
}

namespace detail {

namespace {

// Bytes of an ASCII domain that the fast path takes: everything but a
// forbidden domain code point and '%', which needs percent-decoding first.
struct DomainTable {
  bool plain[128];
};

constexpr DomainTable make_domain_table() {
  DomainTable t{};
  for (int c = 0; c < 128; ++c) {
    t.plain[c] = c != '%' && !is_forbidden_domain_code_point(static_cast<unsigned char>(c));
  }
  return t;
}

constexpr DomainTable kDomainTable = make_domain_table();

}  // namespace

bool append_host(std::string_view input, bool is_opaque, std::string& out) {
  const std::size_t start = out.size();
  if (is_opaque && (input.empty() || input.front() != '[')) {
    for (const char ch : input) {
      const auto b = static_cast<unsigned char>(ch);
      if (is_forbidden_host_code_point(b)) return false;
      append_encoded(out, b, kC0Control);
    }
    return true;
  }
  bool plain = !input.empty() && input.front() != '[';
  for (std::size_t i = 0; plain && i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    plain = b < 0x80 && kDomainTable.plain[b];
  }
  if (plain) {
    // An ASCII domain with nothing to decode maps to its lower-case form, as
    // domain_to_ascii would give it, without a copy of its own.
    out.resize(start + input.size());
    char* to = out.data() + start;
    for (std::size_t i = 0; i < input.size(); ++i) to[i] = ascii_lower(input[i]);
    std::string_view domain(to, input.size());
    // Only a last label that starts with a digit can make the host an IPv4 address.
    if (domain.size() > 1 && domain.back() == '.') domain.remove_suffix(1);
    const std::size_t dot = domain.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (last.empty() || !is_ascii_digit(last.front())) return true;
    const std::string ascii(to, input.size());
    out.resize(start);
    if (!ends_in_a_number(ascii)) {
      out += ascii;
      return true;
    }
    const auto address = parse_ipv4(ascii);
    if (!address) return false;
    out += serialize_ipv4(*address);
    return true;
  }
  const auto host = parse_host(input, is_opaque);
  if (!host) return false;
  out += *host;
  return true;
}

}  // namespace detail

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  auto ascii = domain_to_ascii(percent_decode(input), false);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

}  // namespace whatwg
