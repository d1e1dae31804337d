// Pieces shared by the URL parser and the host parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace whatwg_url::detail {

// The percent-encode sets, as bits of one table over ASCII. Every set also
// holds all bytes above 0x7E, so each byte of a non-ASCII code point's UTF-8
// form is encoded on its own, which is what encoding the code point means.
enum EncodeSet : std::uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
  // Not encode sets: the bytes that end a path segment, for scans that stop
  // at them too.
  kSlash = 1 << 6,
  kBackslash = 1 << 7,
};

struct EncodeTable {
  std::uint8_t bits[256];
};

constexpr EncodeTable make_encode_table() {
  EncodeTable t{};
  for (int c = 0; c < 128; ++c) {
    std::uint8_t b = 0;
    const bool c0 = c < 0x20 || c == 0x7F;
    if (c0) b |= kC0Control;
    const bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    if (fragment) b |= kFragment;
    const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (query) b |= kQuery;
    if (query || c == '\'') b |= kSpecialQuery;
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    if (path) b |= kPath;
    if (path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
        c == '|')
      b |= kUserinfo;
    if (c == '/') b |= kSlash;
    if (c == '\\') b |= kBackslash;
    t.bits[c] = b;
  }
  for (int c = 128; c < 256; ++c) {
    t.bits[c] = kC0Control | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo;
  }
  return t;
}

inline constexpr EncodeTable kEncodeTable = make_encode_table();

inline void percent_encode_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

inline void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  if (b >= 0x80 || (kEncodeTable.bits[b] & set) != 0) {
    percent_encode_byte(out, b);
  } else {
    out += static_cast<char>(b);
  }
}

constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr int hex_value(int c) {
  return is_ascii_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// The host parser, appending the serialized host to `out`; false on failure,
// with `out` then in no particular state. `input` is well-formed UTF-8, as
// the parser's prepared input always is.
bool append_host(std::string_view input, bool is_opaque, std::string& out);

}  // namespace whatwg_url::detail
