// Reading a page call's JSON text. Large arguments come through here, so the
// text is parsed with simdjson; only what a call needs is then turned into
// the layer's JSON values, and only once the call has been admitted.
#pragma once

#include <webview-app/args.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace webview_app::detail {

// The one JSON value of `text`, or nothing when it is not well-formed JSON.
// Numbers are typed as the JSON reader types them: an integer beyond 64 bits
// is a float.
std::optional<nlohmann::json> parse_message_json(std::string_view text);

// A call's JSON text, {"cmd": name, "args": value} or {"cmd": name, "bytes":
// base64}, read once: the name at once, for admission, and the arguments
// only when asked for. A key given twice counts with its last value, as in
// JSON.parse. The main thread has one reader: what a CallText answers holds
// until the next text is read there (parse_message_json included).
class CallText {
 public:
  // False when the text is not well-formed JSON.
  bool read(std::string_view text);
  // The "cmd" of an object, when that is a string; otherwise empty.
  std::string_view name() const { return name_; }
  // The arguments as the layer's values, taken once: the "bytes" decoded
  // when the text has that key (nothing when they are not base64 text), else
  // the "args", else null. Nothing, too, once another text has been read.
  std::optional<Payload> take_payload();

 private:
  std::string_view name_;
  std::uint64_t reading_ = 0;
};

}  // namespace webview_app::detail
