#include "message_json.h"

#include <simdjson.h>

#include <cstdint>
#include <string>

namespace webview::detail {

namespace {

nlohmann::json convert(simdjson::dom::element element) {
  switch (element.type()) {
    case simdjson::dom::element_type::ARRAY: {
      nlohmann::json array = nlohmann::json::array();
      simdjson::dom::array items = element.get_array().value_unsafe();
      for (simdjson::dom::element item : items) {
        array.push_back(convert(item));
      }
      return array;
    }
    case simdjson::dom::element_type::OBJECT: {
      nlohmann::json object = nlohmann::json::object();
      simdjson::dom::object fields = element.get_object().value_unsafe();
      for (auto field : fields) {
        // A key given twice keeps its last value, as JSON.parse does.
        object[std::string(field.key)] = convert(field.value);
      }
      return object;
    }
    case simdjson::dom::element_type::INT64: {
      // As the JSON reader types them: a whole number that is not negative
      // is unsigned.
      const std::int64_t number = element.get_int64().value_unsafe();
      if (number >= 0) return static_cast<std::uint64_t>(number);
      return number;
    }
    case simdjson::dom::element_type::UINT64:
      return element.get_uint64().value_unsafe();
    case simdjson::dom::element_type::DOUBLE:
      return element.get_double().value_unsafe();
    case simdjson::dom::element_type::STRING:
      return std::string(element.get_string().value_unsafe());
    case simdjson::dom::element_type::BOOL:
      return element.get_bool().value_unsafe();
    case simdjson::dom::element_type::NULL_VALUE:
      break;
  }
  return nullptr;
}

}  // namespace

std::optional<nlohmann::json> parse_message_json(std::string_view text) {
  // Calls arrive on the main thread only; one parser keeps its buffers.
  static simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  const simdjson::error_code error = parser.parse(padded).get(root);
  if (error == simdjson::SUCCESS) return convert(root);
  // simdjson refuses an integer beyond 64 bits, which JSON.stringify writes
  // without an exponent below 1e21, where the JSON reader takes it as a
  // float. Such a text, and any other with a number simdjson refuses, is
  // read again by the JSON reader itself, which also refuses what is not
  // JSON; every other text keeps the fast parse alone.
  if (error != simdjson::NUMBER_ERROR) return std::nullopt;
  // simdjson stops at the first bad number, before it has seen how deep the
  // rest nests; the same depth limit holds here, or a text refused without
  // the number would pass with it, nested deeper than what copies and dumps
  // of the value can recurse through.
  const std::size_t max_depth = parser.max_depth();
  bool too_deep = false;
  nlohmann::json value = nlohmann::json::parse(
      text,
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= max_depth)
          too_deep = true;
        return true;
      },
      false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace webview::detail
