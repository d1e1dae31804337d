// The page-side API script's template text, embedded at build time.
#pragma once

#include <string_view>

namespace webview::embedded {
extern const std::string_view kPageApiTemplate;
}  // namespace webview::embedded
