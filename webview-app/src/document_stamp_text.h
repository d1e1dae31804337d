// The template text of the layer's own script world, embedded at build time.
#pragma once

#include <string_view>

namespace webview_app::embedded {
extern const std::string_view kDocumentStampTemplate;
}  // namespace webview_app::embedded
