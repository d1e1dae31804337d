// The application's local content and its default window icon, both carried
// inside the program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace context {

// Page paths to the pages' bytes, kept brotli-compressed (RFC 7932).
class PageTable {
 public:
  PageTable() = default;
  explicit PageTable(std::map<std::string, std::span<const unsigned char>, std::less<>> entries)
      : entries_(std::move(entries)) {}

  // The decompressed bytes of the page at `path` (exact, case-sensitive), or
  // nothing when there is no such page.
  std::optional<std::string> get(std::string_view path) const;

  const std::map<std::string, std::span<const unsigned char>, std::less<>>& entries() const {
    return entries_;
  }

 private:
  std::map<std::string, std::span<const unsigned char>, std::less<>> entries_;
};

// The one page: "/index.html", an empty placeholder document.
PageTable builtin_pages();

// An RGBA image, 8 bits per channel, alpha not premultiplied, rows top to bottom.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

// The icon of every window that has none of its own: 32 x 32.
extern const WindowIcon DEFAULT_WINDOW_ICON;

}  // namespace context
