#include "message_json.h"

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace webview_app::detail {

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

// Builds the value as the JSON reader's events come, refusing a text nested
// deeper than `max_depth`. Each event costs the same whatever came before,
// so reading is linear in the text; the reader's own callback form is not
// (it costs the square of some messages' size).
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  nlohmann::json take() { return std::move(root_); }

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(nlohmann::json::number_integer_t value) { return put(value); }
  bool number_unsigned(nlohmann::json::number_unsigned_t value) { return put(value); }
  bool number_float(nlohmann::json::number_float_t value, const std::string&) { return put(value); }
  bool string(std::string& value) { return put(std::move(value)); }
  bool binary(nlohmann::json::binary_t& value) { return put(std::move(value)); }
  bool start_object(std::size_t) { return open(nlohmann::json::object()); }
  bool key(std::string& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(nlohmann::json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Where the next value goes: the root, the end of the open array, or the
  // open object's pending key (a key given twice keeps its last value).
  nlohmann::json* place(nlohmann::json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    nlohmann::json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    nlohmann::json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(nlohmann::json value) {
    place(std::move(value));
    return true;
  }
  // A container's address stays valid while it is open: only its own
  // children are added meanwhile, never siblings in its parent.
  bool open(nlohmann::json value) {
    if (open_.size() >= max_depth_) return false;
    open_.push_back(place(std::move(value)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  nlohmann::json root_;
  std::vector<nlohmann::json*> open_;
  std::string key_;
};

std::optional<nlohmann::json> read_with_depth_limit(std::string_view text, std::size_t max_depth) {
  DepthLimitedBuilder builder(max_depth);
  if (!nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true))
    return std::nullopt;
  return builder.take();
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
  return read_with_depth_limit(text, parser.max_depth());
}

}  // namespace webview_app::detail
