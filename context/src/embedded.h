// Resources compiled into the library at build time.
#pragma once

#include <span>
#include <string_view>

namespace context::embedded {

// The placeholder page, brotli-compressed.
extern const std::span<const unsigned char> index_html_br;
// The default window icon: 32 x 32 RGBA, 4096 bytes.
extern const std::span<const unsigned char> window_icon_rgba;

}  // namespace context::embedded
