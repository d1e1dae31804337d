// Base64 decoding of the standard alphabet of RFC 4648 (A-Z, a-z, 0-9, "+",
// "/"), for every place that takes base64 from a page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// What a decoder accepts besides the alphabet, and what "=" does.
enum class Base64Rules {
  // Tab, line feed, carriage return and space are skipped wherever they
  // stand; the first "=" ends the input, and nothing after it is read. Each
  // character adds six bits, and bits short of a byte at the end are
  // dropped, so padding is optional and a lone last character adds nothing.
  // Any other byte fails.
  Stream,
  // Only the alphabet and "=" are accepted. The text is read in groups of
  // four, "=" counting as a zero sextet: a group gives three bytes, less the
  // second when its third character is "=" and less the third when its
  // fourth is. Characters short of a whole group at the end are dropped.
  // This is what GLib's g_base64_decode makes of such text.
  Groups,
};

// The decoded bytes, or nothing when `text` holds a byte that `rules` refuse.
std::optional<std::string> decode_base64(std::string_view text, Base64Rules rules);

}  // namespace base
