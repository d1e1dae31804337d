// The template text of the layer's own script world, embedded at build time.
#pragma once

#include <string_view>

namespace webview::embedded {
extern const std::string_view kDocumentStampTemplate;
}  // namespace webview::embedded
