/*
 * Checks, repairs and trims UTF-8 text. Validation and repair share one decoder loop that reports
 * good sequences and errors to callbacks: one caller clears a flag, the other copies good bytes
 * and substitutes errors. Trimming decodes through ICU instead and returns a view into the
 * caller's buffer, which must outlive it.
 */
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace base {

namespace {

// Walks `s` with the Encoding Standard's UTF-8 decoder. Calls `good(begin, end)`
// for each well-formed sequence and `bad()` for each error, after which the
// offending byte (when it is not part of the bad prefix) is read again.
template <typename Good, typename Bad>
void walk_utf8(std::string_view s, Good good, Bad bad) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      good(i, i + 1);
      ++i;
      continue;
    }
    int needed = 0;
    // Only the first continuation byte can have a narrower range: this rejects overlong forms (E0
    // 80 80), surrogates (ED A0 80) and values above U+10FFFF (F4 90 80 80).
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      bad();
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < needed; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const auto cb = static_cast<unsigned char>(s[j]);
      const unsigned char lo = k == 0 ? lower : 0x80;
      const unsigned char hi = k == 0 ? upper : 0xBF;
      if (cb < lo || cb > hi) {
        ok = false;
        break;
      }
    }
    if (ok) {
      good(i, j);
    } else {
      bad();
    }
    // On an error j rests on the byte that did not fit: E2 82 41 gives one bad(), then 41 is read
    // as a good sequence.
    i = j;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  // ASCII, the common case, is checked eight bytes at a time.
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    // The byte loop below resumes at this word, and also covers a tail shorter than eight bytes.
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) {
      bool valid = true;
      walk_utf8(
          s, [](std::size_t, std::size_t) {}, [&] { valid = false; });
      return valid;
    }
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // Each error appends three bytes, so the result can still outgrow this reserve.
  out.reserve(s.size() + 8);
  walk_utf8(
      s, [&](std::size_t b, std::size_t e) { out.append(s.substr(b, e - b)); },
      [&] { out += "\xEF\xBF\xBD"; });
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t start = 0;
  auto end = static_cast<int32_t>(text.size());
  while (start < end) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    // A negative c marks an ill-formed sequence, which ends the trimming and stays in the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    // Stepping back is bounded by start; if all the text was white space, the loop is skipped and
    // the view is empty.
    U8_PREV(s, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace base
