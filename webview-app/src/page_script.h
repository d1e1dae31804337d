// Writing the application's names and the invoke key into page scripts. Free
// of GTK, like the page-side API's text.
#pragma once

#include <webview/app.h>

#include <optional>
#include <string>
#include <string_view>

namespace webview::detail {

// Why `names` cannot serve, or nothing when they can.
std::optional<std::string> check_names(const LayerNames& names);

// `script` with the names written over the layer's placeholders, and then
// every `names.key_placeholder` replaced by `key`.
std::string page_script(std::string_view script, const LayerNames& names, std::string_view key);

}  // namespace webview::detail
