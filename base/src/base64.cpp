#include "base/base64.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Decodes blocks of 32 alphabet characters into 24 bytes each, as long as
// a whole block is left and all of it is alphabet; answers how many
// characters it read, a multiple of 32. Each block's store writes 8 bytes of
// scratch past its 24, inside the slack of the output buffer.
using BlockDecoder = std::size_t (*)(const unsigned char* src, std::size_t n, unsigned char* dst);

std::size_t decode_no_blocks(const unsigned char*, std::size_t, unsigned char*) { return 0; }

#if defined(__x86_64__)
// Classes by nibble: a character is of the alphabet exactly when the bits
// of its low nibble and of its high nibble have none in common. Bit 4 marks
// the high nibbles without any alphabet character; bits 0-3 the rows 0x2_
// ("+" and "/"), 0x3_ (digits), 0x4_ and 0x6_ (letters from 1), 0x5_ and
// 0x7_ (letters up to A); each low nibble has the bits of the rows where it
// is not of the alphabet.
__attribute__((target("avx2"))) std::size_t decode_blocks_avx2(const unsigned char* src, std::size_t n,
                                                               unsigned char* dst) {
  const __m256i lo_classes = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15,
      0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i hi_classes = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a character to get its sextet, by its high nibble, "/"
  // taking the place before "+"'s row.
  const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                           19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  // Sextet pairs into 12 bits, then 12-bit pairs into the 24 bits of a group.
  const __m256i pair_sextets = _mm256_set1_epi32(0x01400140);
  const __m256i pair_twelves = _mm256_set1_epi32(0x00011000);
  // A group's three bytes, high first, to the front of each 128-bit half.
  const __m256i group_bytes = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1,
                                               0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i halves_together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t i = 0;
  while (i + 32 <= n) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i lo = _mm256_and_si256(text, nibble);
    const __m256i outside =
        _mm256_and_si256(_mm256_shuffle_epi8(lo_classes, lo), _mm256_shuffle_epi8(hi_classes, hi));
    if (!_mm256_testz_si256(outside, outside)) break;
    const __m256i row = _mm256_add_epi8(hi, _mm256_cmpeq_epi8(text, slash));
    const __m256i sextets = _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, row));
    const __m256i groups = _mm256_madd_epi16(_mm256_maddubs_epi16(sextets, pair_sextets), pair_twelves);
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, group_bytes), halves_together);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), bytes);
    dst += 24;
    i += 32;
  }
  return i;
}
#endif

// The block decoder for this processor, chosen on first use.
std::size_t decode_blocks(const unsigned char* src, std::size_t n, unsigned char* dst) {
  static const BlockDecoder chosen = [] {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return BlockDecoder{decode_blocks_avx2};
#endif
    return BlockDecoder{decode_no_blocks};
  }();
  return chosen(src, n, dst);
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
    if (bits == 0) {
      const std::size_t read = decode_blocks(src + i, n - i, dst);
      i += read;
      dst += read / 4 * 3;
    }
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
    const std::size_t read = decode_blocks(src + i, n - i, dst);
    i += read;
    dst += read / 4 * 3;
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
