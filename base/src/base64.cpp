#include "base/base64.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace base {

namespace {

// Table of base64 sextets; the markers above 63 are the non-alphabet classes.
constexpr std::uint8_t kB64Skip = 64;
constexpr std::uint8_t kB64End = 65;
constexpr std::uint8_t kB64Bad = 66;

constexpr std::array<std::uint8_t, 256> make_base64_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kB64Bad;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::uint8_t>(i);
    t['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = kB64Skip;
  t['\n'] = kB64Skip;
  t['\r'] = kB64Skip;
  t[' '] = kB64Skip;
  t['='] = kB64End;
  return t;
}
constexpr auto kBase64Table = make_base64_table();

// The sextet of a character already shifted to its place in a group of four,
// or a flag above the 24 bits for anything outside the alphabet.
constexpr std::uint32_t kQuadNotAlphabet = 1u << 24;
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_quad_tables() {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int pos = 0; pos < 4; ++pos) {
    for (int c = 0; c < 256; ++c) {
      std::uint8_t v = kBase64Table[static_cast<std::size_t>(c)];
      t[pos][c] = v < 64 ? std::uint32_t{v} << (18 - 6 * pos) : kQuadNotAlphabet;
    }
  }
  return t;
}
constexpr auto kQuad = make_quad_tables();

std::uint32_t quad(const unsigned char* s) {
  return kQuad[0][s[0]] | kQuad[1][s[1]] | kQuad[2][s[2]] | kQuad[3][s[3]];
}

// The six bytes of two whole groups, each 24 bits in the low end of its
// word, written as one eight-byte store. The two bytes after them are
// scratch, which the next store or the final resize replaces; so every
// output buffer has kStoreSlack bytes to spare past what it can be given.
constexpr std::size_t kStoreSlack = 8;
void put_two_quads(unsigned char* dst, std::uint32_t hi, std::uint32_t lo) {
  std::uint64_t word = (std::uint64_t{hi} << 40) | (std::uint64_t{lo} << 16);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  std::memcpy(dst, &word, sizeof word);
}

std::optional<std::string> decode_stream(std::string_view data) {
  // Three bytes a group, up to three more from bits carried over a skipped
  // character, and the slack of the fast stores.
  std::string out((data.size() / 4) * 3 + 3 + kStoreSlack, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  std::uint64_t acc = 0;
  unsigned bits = 0;  // pending bits in the low end of acc; 0, 2, 4 or 6 between steps
  std::size_t i = 0;
  while (i < n) {
    // Alphabet characters in groups of four add 24 bits each: three bytes
    // out per group, and the same number of bits pending as before.
    while (i + 8 <= n) {
      std::uint32_t hi = quad(src + i);
      std::uint32_t lo = quad(src + i + 4);
      if ((hi | lo) & kQuadNotAlphabet) break;
      if (bits == 0) {
        put_two_quads(dst, hi, lo);
      } else {
        std::uint64_t x = (acc << 48) | (std::uint64_t{hi} << 24) | lo;
        for (int k = 0; k < 6; ++k) dst[k] = static_cast<unsigned char>(x >> (bits + 40 - 8 * k));
        acc = x & ((std::uint64_t{1} << bits) - 1);
      }
      dst += 6;
      i += 8;
    }
    if (i + 4 <= n) {
      std::uint32_t q = quad(src + i);
      if (!(q & kQuadNotAlphabet)) {
        std::uint64_t x = (acc << 24) | q;
        for (int k = 0; k < 3; ++k) dst[k] = static_cast<unsigned char>(x >> (bits + 16 - 8 * k));
        acc = x & ((std::uint64_t{1} << bits) - 1);
        dst += 3;
        i += 4;
        continue;
      }
    }
    if (i >= n) break;
    std::uint8_t v = kBase64Table[src[i]];
    ++i;
    if (v < 64) {
      acc = (acc << 6) | v;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        *dst++ = static_cast<unsigned char>(acc >> bits);
        acc &= (std::uint64_t{1} << bits) - 1;
      }
    } else if (v == kB64Skip) {
      continue;
    } else if (v == kB64End) {
      break;
    } else {
      return std::nullopt;
    }
  }
  out.resize(static_cast<std::size_t>(dst - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

std::optional<std::string> decode_groups(std::string_view data) {
  std::string out((data.size() / 4) * 3 + kStoreSlack, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i + 4 <= n) {
    while (i + 8 <= n) {
      std::uint32_t hi = quad(src + i);
      std::uint32_t lo = quad(src + i + 4);
      if ((hi | lo) & kQuadNotAlphabet) break;
      put_two_quads(dst, hi, lo);
      dst += 6;
      i += 8;
    }
    if (i + 4 > n) break;
    std::uint32_t q = quad(src + i);
    if (q & kQuadNotAlphabet) {
      // A group with "=" in it, or with a byte that is refused.
      q = 0;
      for (int k = 0; k < 4; ++k) {
        const std::uint8_t v = kBase64Table[src[i + k]];
        if (v < 64) {
          q = (q << 6) | v;
        } else if (src[i + k] == '=') {
          q <<= 6;
        } else {
          return std::nullopt;
        }
      }
      *dst++ = static_cast<unsigned char>(q >> 16);
      if (src[i + 2] != '=') *dst++ = static_cast<unsigned char>(q >> 8);
      if (src[i + 3] != '=') *dst++ = static_cast<unsigned char>(q);
    } else {
      dst[0] = static_cast<unsigned char>(q >> 16);
      dst[1] = static_cast<unsigned char>(q >> 8);
      dst[2] = static_cast<unsigned char>(q);
      dst += 3;
    }
    i += 4;
  }
  // The characters short of a group add nothing, but are checked all the same.
  for (; i < n; ++i) {
    if (kBase64Table[src[i]] >= 64 && src[i] != '=') return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(dst - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text, Base64Rules rules) {
  return rules == Base64Rules::Stream ? decode_stream(text) : decode_groups(text);
}

}  // namespace base
