// Writing the application's names and the invoke key into page scripts. Free
// of GTK, like the page-side API's text.
#pragma once

#include <webview-app/app.h>

#include <optional>
#include <string>
#include <string_view>

namespace webview_app::detail {

// The names that the layer derives from the application's message handler:
// its own script world, the message handler that only that world sees, and
// the two events by which the page API asks that world for its document's id.
struct DocumentNames {
  std::string world;
  std::string handler;
  std::string request_event;
  std::string answer_event;
};
DocumentNames document_names(const LayerNames& names);

// The message handler that page calls are posted to: the application's
// message handler, "_" and the invoke key. The page API makes the same name
// from the key it is given; WebKit lists no handler names to a page, so no
// other script can reach it.
std::string keyed_handler(const LayerNames& names, std::string_view key);

// The script of the layer's own world, with the names written in.
std::string document_script(const LayerNames& names);

// Why `names` cannot serve, or nothing when they can.
std::optional<std::string> check_names(const LayerNames& names);

// `script` with the names written over the layer's placeholders, and then
// every `names.key_placeholder` replaced by `key`.
std::string page_script(std::string_view script, const LayerNames& names, std::string_view key);

}  // namespace webview_app::detail
