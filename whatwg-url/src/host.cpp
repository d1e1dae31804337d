// The host parser: domains through UTS #46, IPv4 in all its legacy forms,
// IPv6, and opaque hosts for non-special schemes.
#include "internal.h"
#include "whatwg-url/url.h"

#include <base/text.h>

#include <unicode/uidna.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace whatwg_url {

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

// The bytes of a domain, as bits of one table: a forbidden domain code point,
// and a byte that the ASCII fast path does not take (those and non-ASCII).
enum DomainByte : std::uint8_t {
  kForbiddenInDomain = 1 << 0,
  kNotPlain = 1 << 1,
};

struct DomainTable {
  std::uint8_t bits[256];
};

constexpr DomainTable make_domain_table() {
  DomainTable t{};
  for (int c = 0; c < 256; ++c) {
    const bool forbidden = c < 0x80 && is_forbidden_domain_code_point(static_cast<unsigned char>(c));
    t.bits[c] = static_cast<std::uint8_t>((forbidden ? kForbiddenInDomain : 0) |
                                          (forbidden || c >= 0x80 ? kNotPlain : 0));
  }
  return t;
}

constexpr DomainTable kDomainTable = make_domain_table();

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

// The value of each hex digit, -1 for every other byte.
struct DigitTable {
  std::int8_t value[256];
};

constexpr DigitTable make_digit_table() {
  DigitTable t{};
  for (int c = 0; c < 256; ++c)
    t.value[c] = static_cast<std::int8_t>(is_ascii_hex(c) ? detail::hex_value(c) : -1);
  return t;
}

constexpr DigitTable kDigitTable = make_digit_table();

constexpr int digit_value(char c) { return kDigitTable.value[static_cast<unsigned char>(c)]; }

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
    const int digit = digit_value(ch);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kIpv4Cap) value = kIpv4Cap;
  }
  return value;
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
  // A trailing dot ends an empty last part, which is dropped.
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    if (count == numbers.size()) return std::nullopt;
    const std::size_t dot = s.find('.', start);
    const auto n = parse_ipv4_number(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// An IPv4 address already written as it serializes (four decimal numbers up
// to 255 without leading zeros, which would make them octal), optionally
// with one trailing dot: answers its length without the dot, or 0 for any
// other host, which the full parser takes.
std::size_t dotted_quad_length(std::string_view in) {
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part != 0) {
      if (i == in.size() || in[i] != '.') return 0;
      ++i;
    }
    const std::size_t begin = i;
    unsigned value = 0;
    while (i < in.size() && i - begin < 3 && is_ascii_digit(in[i])) value = value * 10 + (in[i++] - '0');
    const std::size_t digits = i - begin;
    if (digits == 0 || value > 255 || (digits > 1 && in[begin] == '0')) return 0;
  }
  if (i == in.size()) return i;
  return i + 1 == in.size() && in[i] == '.' ? i : 0;
}

void append_ipv4(std::string& out, std::uint32_t a) {
  char text[15];
  char* to = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned octet = (a >> shift) & 0xFF;
    if (octet >= 100) *to++ = static_cast<char>('0' + octet / 100);
    if (octet >= 10) *to++ = static_cast<char>('0' + octet / 10 % 10);
    *to++ = static_cast<char>('0' + octet % 10);
    if (shift != 0) *to++ = '.';
  }
  out.append(text, static_cast<std::size_t>(to - text));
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
    while (length < 4 && p < n) {
      const int digit = digit_value(in[p]);
      if (digit < 0) break;
      value = value * 16 + static_cast<unsigned>(digit);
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

void append_ipv6(std::string& out, const Ipv6& a) {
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
  // "[", eight pieces of up to four digits with their colons, "]".
  char text[2 + 8 * 5];
  char* to = text;
  *to++ = '[';
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      *to++ = ':';
      if (i == 0) *to++ = ':';
      i += best - 1;
      continue;
    }
    const unsigned piece = a[i];
    if (piece >= 0x1000) *to++ = kHex[piece >> 12];
    if (piece >= 0x100) *to++ = kHex[(piece >> 8) & 0xF];
    if (piece >= 0x10) *to++ = kHex[(piece >> 4) & 0xF];
    *to++ = kHex[piece & 0xF];
    if (i != 7) *to++ = ':';
  }
  *to++ = ']';
  out.append(text, static_cast<std::size_t>(to - text));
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

// Well-formed UTF-8 to UTF-16; `to` has room for a unit per byte of `in`,
// which is always enough. A sequence cut short by the end (which well-formed
// input never has) reads as U+FFFD.
std::size_t utf8_to_utf16(std::string_view in, UChar* to) {
  std::size_t n = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t size = in.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned b = s[i];
    const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + length > size) {
      to[n++] = 0xFFFD;
      break;
    }
    switch (length) {
      case 1:
        to[n++] = static_cast<UChar>(b);
        break;
      case 2:
        to[n++] = static_cast<UChar>((b & 0x1F) << 6 | (s[i + 1] & 0x3F));
        break;
      case 3:
        to[n++] = static_cast<UChar>((b & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
        break;
      default: {
        const UChar32 c = static_cast<UChar32>((b & 0x07) << 18 | (s[i + 1] & 0x3F) << 12 |
                                               (s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F));
        to[n++] = U16_LEAD(c);
        to[n++] = U16_TRAIL(c);
      }
    }
    i += length;
  }
  return n;
}

// UTF-16 to UTF-8, as ICU would convert it: an unpaired surrogate becomes
// U+FFFD. The ASCII that ToASCII gives is copied in one piece.
void append_utf16(std::string& out, const UChar* s, int32_t length) {
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(length));
  char* to = out.data() + start;
  int32_t i = 0;
  for (; i < length && s[i] < 0x80; ++i) to[i] = static_cast<char>(s[i]);
  if (i == length) return;
  out.resize(start + static_cast<std::size_t>(i));
  while (i < length) {
    UChar32 c;
    U16_NEXT(s, i, length, c);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    char bytes[U8_MAX_LENGTH];
    std::size_t count = 0;
    U8_APPEND_UNSAFE(bytes, count, c);
    out.append(bytes, count);
  }
}

// The strict form goes through ICU's UTF-8 interface, the lenient one through
// its UTF-16 interface with buffers on the stack, which is faster: the UTF-8
// one converts to UTF-16 and back inside, through strings on the heap. The two
// differ in one corner, which only strictness sees: an empty last label left
// by a character that maps to nothing ("a.\u00AD") is an empty label to the
// UTF-8 interface alone.
bool icu_to_ascii_strict(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46(true);
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return false;
  const std::size_t start = out.size();
  std::size_t capacity = domain.size() * 2 + 32;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + capacity);
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data() + start,
                               static_cast<int32_t>(capacity), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      capacity = static_cast<std::size_t>(length) + 1;
      continue;
    }
    if (U_FAILURE(status) || info.errors != 0) return false;
    out.resize(start + static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

bool icu_to_ascii_lenient(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46(false);
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return false;
  // ICU cannot leave CheckHyphens or VerifyDnsLength off; the errors those
  // checks raise are dropped here instead.
  constexpr uint32_t kIgnored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  std::array<UChar, 256> source_buffer;
  std::unique_ptr<UChar[]> source_heap;
  UChar* source = source_buffer.data();
  if (domain.size() > source_buffer.size()) {
    source_heap = std::make_unique_for_overwrite<UChar[]>(domain.size());
    source = source_heap.get();
  }
  const auto source_length = static_cast<int32_t>(utf8_to_utf16(domain, source));
  std::array<UChar, 512> dest_buffer;
  std::unique_ptr<UChar[]> dest_heap;
  UChar* dest = dest_buffer.data();
  auto capacity = static_cast<int32_t>(dest_buffer.size());
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII(idna, source, source_length, dest, capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      dest_heap = std::make_unique_for_overwrite<UChar[]>(static_cast<std::size_t>(length));
      dest = dest_heap.get();
      capacity = length;
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return false;
    append_utf16(out, dest, length);
    return true;
  }
  return false;
}

// Domain to ASCII, appended to `out`. `known_utf8` says that the caller has
// made sure the domain is well-formed UTF-8.
bool append_domain_to_ascii(std::string_view domain, bool be_strict, bool known_utf8, std::string& out) {
  const std::size_t start = out.size();
  std::size_t ascii_end = 0;
  while (ascii_end < domain.size() && static_cast<unsigned char>(domain[ascii_end]) < 0x80) ++ascii_end;
  if (ascii_end == domain.size() && !be_strict) {
    // UTS #46 with these options maps an ASCII domain to its lower-case form;
    // ASCII "xn--" labels are kept as they are, undecoded, as browsers do.
    out.resize(start + domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) out[start + i] = detail::ascii_lower(domain[i]);
  } else {
    // A domain that is not UTF-8 holds U+FFFD after decoding, which UTS #46
    // refuses.
    if (!known_utf8 && !base::is_valid_utf8(domain)) return false;
    if (!(be_strict ? icu_to_ascii_strict(domain, out) : icu_to_ascii_lenient(domain, out))) return false;
  }
  if (out.size() == start) return false;
  for (std::size_t i = start; i < out.size(); ++i) {
    if ((kDomainTable.bits[static_cast<unsigned char>(out[i])] & kForbiddenInDomain) != 0) return false;
  }
  return true;
}

// The ASCII domain at `start` of `out`, when it ends in a number, is an IPv4
// address, written back in its dotted form; or it is no host at all.
bool finish_ipv4(std::string& out, std::size_t start) {
  const std::string_view domain(out.data() + start, out.size() - start);
  // A number in any of its forms ends in a digit, a hex digit or the "x" of a
  // bare "0x", and starts with a digit; most domains are ruled out by their
  // last byte alone ("com"), the others by the first of their last label.
  const char end = domain.size() > 1 && domain.back() == '.' ? domain[domain.size() - 2] : domain.back();
  if (!is_ascii_hex(end) && end != 'x') return true;
  std::string_view labels = domain;
  if (labels.size() > 1 && labels.back() == '.') labels.remove_suffix(1);
  const std::size_t dot = labels.rfind('.');
  const std::size_t last = dot == std::string_view::npos ? 0 : dot + 1;
  if (last == labels.size() || !is_ascii_digit(labels[last])) return true;
  if (!ends_in_a_number(domain)) return true;
  const auto address = parse_ipv4(domain);
  if (!address) return false;
  out.resize(start);
  append_ipv4(out, *address);
  return true;
}

// The host parser, appending to `out`. `known_utf8` as for
// append_domain_to_ascii.
bool append_parsed_host(std::string_view input, bool is_opaque, bool known_utf8, std::string& out) {
  const std::size_t start = out.size();
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return false;
    append_ipv6(out, *address);
    return true;
  }
  if (is_opaque) {
    for (const char ch : input) {
      const auto b = static_cast<unsigned char>(ch);
      if (is_forbidden_host_code_point(b)) return false;
      detail::append_encoded(out, b, detail::kC0Control);
    }
    return true;
  }
  if (const std::size_t length = dotted_quad_length(input); length != 0) {
    out.append(input.data(), length);
    return true;
  }
  if (!input.empty()) {
    // An ASCII domain with nothing to decode maps to its lower-case form, as
    // domain to ASCII would give it; it is written at once, and given up for
    // the full path at the first byte that needs more.
    out.resize(start + input.size());
    char* to = out.data() + start;
    std::size_t i = 0;
    for (; i < input.size(); ++i) {
      const auto b = static_cast<unsigned char>(input[i]);
      if ((kDomainTable.bits[b] & kNotPlain) != 0) break;
      to[i] = detail::ascii_lower(input[i]);
    }
    if (i == input.size()) return finish_ipv4(out, start);
    out.resize(start);
  }
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
    // Decoded bytes need not be UTF-8.
    known_utf8 = false;
  }
  return append_domain_to_ascii(domain, false, known_utf8, out) && finish_ipv4(out, start);
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  if (!append_domain_to_ascii(domain, be_strict, false, result)) return std::nullopt;
  return result;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  std::string host;
  if (!append_parsed_host(input, is_opaque, false, host)) return std::nullopt;
  return host;
}

namespace detail {

bool append_host(std::string_view input, bool is_opaque, std::string& out) {
  // The parser's input has been made well-formed UTF-8 before it gets here.
  return append_parsed_host(input, is_opaque, true, out);
}

}  // namespace detail

}  // namespace whatwg_url
