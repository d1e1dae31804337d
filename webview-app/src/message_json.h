// Reading a page call's JSON text. Installer chunks and other large
// arguments come through here, so the text is parsed with simdjson and only
// then turned into the layer's JSON values.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace webview_app::detail {

// The one JSON value of `text`, or nothing when it is not well-formed JSON.
// Numbers are typed as the JSON reader types them: an integer beyond 64 bits
// is a float.
std::optional<nlohmann::json> parse_message_json(std::string_view text);

}  // namespace webview_app::detail
