// The page-side API script's template text, embedded at build time.
#pragma once

#include <string_view>

namespace webview_app::embedded {
extern const std::string_view kPageApiTemplate;
}  // namespace webview_app::embedded
