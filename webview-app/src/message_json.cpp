#include "message_json.h"

#include <base/base64.h>

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <utility>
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

// The main thread's reader: calls arrive there only, and one parser keeps
// its buffers from one call to the next, so that a small call's text costs
// no allocation.
struct Reader {
  simdjson::dom::parser parser;
  // What the last read of a call's text found.
  std::uint64_t reading = 0;
  std::optional<simdjson::dom::element> args;
  std::optional<simdjson::dom::element> bytes;
  std::optional<nlohmann::json> slow;
};

Reader& reader() {
  static auto* one = new Reader;
  return *one;
}

enum class Read { Fast, Slow, Broken };

// Reads `text` fast into `root`, or as values into `slow` when simdjson
// refuses a number in it.
Read read_text(Reader& r, std::string_view text, simdjson::dom::element& root,
               std::optional<nlohmann::json>& slow) {
  // The parser copies a text into a padded buffer of its own, which it keeps
  // for the next text; a large one goes into a buffer let go of at once, so
  // that one large call does not keep its size for the life of the process.
  // Neither is needed after the parse: the values keep their own copies.
  constexpr std::size_t kKeptBuffer = 1 << 20;
  simdjson::error_code error;
  if (text.size() <= kKeptBuffer) {
    error = r.parser.parse(text.data(), text.size()).get(root);
  } else {
    const simdjson::padded_string padded(text);
    error = r.parser.parse(padded).get(root);
  }
  if (error == simdjson::SUCCESS) return Read::Fast;
  // simdjson refuses an integer beyond 64 bits, which JSON.stringify writes
  // without an exponent below 1e21, where the JSON reader takes it as a
  // float. Such a text, and any other with a number simdjson refuses, is
  // read again by the JSON reader itself, which also refuses what is not
  // JSON; every other text keeps the fast parse alone.
  if (error != simdjson::NUMBER_ERROR) return Read::Broken;
  // simdjson stops at the first bad number, before it has seen how deep the
  // rest nests; the same depth limit holds here, or a text refused without
  // the number would pass with it, nested deeper than what copies and dumps
  // of the value can recurse through.
  slow = read_with_depth_limit(text, r.parser.max_depth());
  return slow ? Read::Slow : Read::Broken;
}

}  // namespace

std::optional<nlohmann::json> parse_message_json(std::string_view text) {
  Reader& r = reader();
  ++r.reading;
  simdjson::dom::element root;
  std::optional<nlohmann::json> slow;
  switch (read_text(r, text, root, slow)) {
    case Read::Fast:
      return convert(root);
    case Read::Slow:
      return slow;
    case Read::Broken:
      break;
  }
  return std::nullopt;
}

bool CallText::read(std::string_view text) {
  Reader& r = reader();
  reading_ = ++r.reading;
  name_ = {};
  r.args.reset();
  r.bytes.reset();
  r.slow.reset();
  simdjson::dom::element root;
  switch (read_text(r, text, root, r.slow)) {
    case Read::Fast: {
      simdjson::dom::object fields;
      if (root.get(fields) != simdjson::SUCCESS) return true;
      std::optional<simdjson::dom::element> cmd;
      for (auto field : fields) {
        if (field.key == "cmd") cmd = field.value;
        if (field.key == "args") r.args = field.value;
        if (field.key == "bytes") r.bytes = field.value;
      }
      std::string_view name;
      if (cmd && cmd->get(name) == simdjson::SUCCESS) name_ = name;
      return true;
    }
    case Read::Slow: {
      if (!r.slow->is_object()) return true;
      if (auto it = r.slow->find("cmd"); it != r.slow->end() && it->is_string()) {
        name_ = it->get_ref<const std::string&>();
      }
      return true;
    }
    case Read::Broken:
      break;
  }
  return false;
}

std::optional<Payload> CallText::take_payload() {
  Reader& r = reader();
  if (reading_ == 0 || std::exchange(reading_, 0) != r.reading) return std::nullopt;
  // A corrupt body is refused rather than silently shortened.
  const auto decode = [](std::string_view text) -> std::optional<Payload> {
    auto bytes = base::decode_base64(text, base::Base64Rules::Groups);
    if (!bytes) return std::nullopt;
    return Payload(std::move(*bytes));
  };
  if (r.slow) {
    nlohmann::json& body = *r.slow;
    if (!body.is_object()) return Payload();
    if (auto it = body.find("bytes"); it != body.end()) {
      if (!it->is_string()) return std::nullopt;
      return decode(it->get_ref<const std::string&>());
    }
    if (auto it = body.find("args"); it != body.end()) return Payload(std::move(*it));
    return Payload();
  }
  if (r.bytes) {
    std::string_view text;
    if (r.bytes->get(text) != simdjson::SUCCESS) return std::nullopt;
    return decode(text);
  }
  if (r.args) return Payload(convert(*r.args));
  return Payload();
}

}  // namespace webview_app::detail
