/*
 * Reads named arguments out of the payload of a page call and turns them into C++ values, or into
 * an error text that names the key and the command. The public getters pair a converter with one
 * of two templates, for required and for optional arguments, and both look the key up through
 * `find_arg`. Converters return only a bare reason on failure; the templates wrap it with
 * `argument_error`. Nothing is kept between calls, but pointers and string views handed out point
 * into the payload.
 */
#include <webview-app/app.h>
#include <webview-app/args.h>

#include <utility>

namespace webview_app {

// The key comes before the command here, while the lookup functions take the command first. Both
// are string views, so swapped arguments would still compile.
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

namespace {

// The reasons: "command NAME missing required key KEY"; "command NAME
// expected a value for key KEY but the IPC call used a bytes payload"; and
// for a value of the wrong type "invalid type: <given>, expected <wanted>".
std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text += command;
  text += " missing required key ";
  text += key;
  return text;
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text += command;
  text += " expected a value for key ";
  text += key;
  text += " but the IPC call used a bytes payload";
  return text;
}

// What the page gave, for a type mismatch.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      // Quoted as JSON; bytes that are not UTF-8 are replaced, not thrown on.
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      // Arrays and objects are named by kind only, so their contents stay out of the error text.
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "bytes";
    case Json::value_t::discarded:
      break;
  }
  return "no value";
}

// For the number 5 where a string is wanted this gives "invalid type: integer `5`, expected a
// string".
std::string type_mismatch_reason(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Turns the null pointer for an absent key into an error. A key that holds JSON null passes, since
// its pointer is not null, and the converter then reports "invalid type: null" instead of a
// missing key.
Arg<const Json*> present(const Payload& p, std::string_view command, std::string_view key) {
  auto found = find_arg(p, command, key);
  // This error already carries the `argument_error` prefix, so it is passed on unwrapped.
  if (!found) return found;
  if (*found == nullptr)
    return base::unexpected(argument_error(key, command, missing_key_reason(command, key)));
  return found;
}

// Reads a required argument with `convert` (the value to T, or the reason).
template <class T, class F>
Arg<T> required_arg(const Payload& p, std::string_view command, std::string_view key, F convert) {
  auto found = present(p, command, key);
  if (!found) return base::unexpected(std::move(found.error()));
  // The first star opens the result, the second follows the pointer, which `present` has ensured
  // is not null.
  base::Expected<T, std::string> value = convert(**found);
  if (!value) return base::unexpected(argument_error(key, command, value.error()));
  return std::move(*value);
}

// Reads an optional argument with `convert`.
template <class T, class F>
Arg<std::optional<T>> optional_arg(const Payload& p, std::string_view command, std::string_view key,
                                   F convert) {
  auto found = find_arg(p, command, key);
  if (!found) return base::unexpected(std::move(found.error()));
  const Json* v = *found;
  // An absent key and an explicit null both give an empty optional, so the converter doesn't see
  // null here. A value of the wrong type is still an error.
  if (v == nullptr || v->is_null()) return std::optional<T>();
  base::Expected<T, std::string> value = convert(*v);
  if (!value) return base::unexpected(argument_error(key, command, value.error()));
  return std::optional<T>(std::move(*value));
}

base::Expected<std::string, std::string> as_string(const Json& v) {
  if (!v.is_string()) return base::unexpected(type_mismatch_reason(v, "a string"));
  return v.get<std::string>();
}

// The view refers to the string inside the JSON value without copying it, so it is valid only
// while that value lives unchanged.
base::Expected<std::string_view, std::string> as_string_view(const Json& v) {
  if (!v.is_string()) return base::unexpected(type_mismatch_reason(v, "a string"));
  return std::string_view(v.get_ref<const std::string&>());
}

// Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 becomes
// 9007199254740992.
base::Expected<double, std::string> as_number(const Json& v) {
  if (!v.is_number()) return base::unexpected(type_mismatch_reason(v, "a number"));
  return v.get<double>();
}

// The lambda keeps only a view of `wanted`, so that text must outlive it.
auto as_unsigned(std::string_view wanted) {
  return [wanted](const Json& v) -> base::Expected<std::uint64_t, std::string> {
    // Tested before the signed case because `is_number_integer` is also true for unsigned values,
    // and those above the signed maximum must not be read as signed. Floats fail both tests, so
    // 3.0 is refused even though it is whole.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // A value built in the program (not parsed) holds non-negative integers as signed.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(v.get<std::int64_t>());
    }
    return base::unexpected(type_mismatch_reason(v, wanted));
  };
}

base::Expected<std::vector<std::string>, std::string> as_string_list(const Json& v) {
  if (!v.is_array()) return base::unexpected(type_mismatch_reason(v, "an array of strings"));
  std::vector<std::string> out;
  for (const auto& item : v) {
    // One bad item fails the whole list, and the message describes the item, not its index. An
    // empty array gives an empty list.
    if (!item.is_string()) return base::unexpected(type_mismatch_reason(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

// Has three outcomes: an error for a bytes payload, a null pointer for an absent key, or a pointer
// into `p`, which must outlive its use.
Arg<const Json*> find_arg(const Payload& p, std::string_view command, std::string_view key) {
  if (std::holds_alternative<std::string>(p)) {
    return base::unexpected(argument_error(key, command, bytes_payload_reason(command, key)));
  }
  const Json& args = std::get<Json>(p);
  // A payload that is JSON but not an object has no keys, so each lookup counts as absent.
  if (!args.is_object()) return static_cast<const Json*>(nullptr);
  const auto it = args.find(key);
  if (it == args.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

// Returns a copy that doesn't depend on the payload. Absent and null can't be told apart in the
// result, as both give JSON null.
Arg<Json> optional_value(const Payload& p, std::string_view command, std::string_view key) {
  auto found = find_arg(p, command, key);
  if (!found) return base::unexpected(std::move(found.error()));
  return *found ? **found : Json();
}

Arg<std::string> required_string(const Payload& p, std::string_view command, std::string_view key) {
  return required_arg<std::string>(p, command, key, as_string);
}

// The result borrows from `p`; use `required_string` when the text must outlive the payload.
Arg<std::string_view> required_string_view(const Payload& p, std::string_view command, std::string_view key) {
  return required_arg<std::string_view>(p, command, key, as_string_view);
}

Arg<std::optional<std::string>> optional_string(const Payload& p, std::string_view command,
                                                std::string_view key) {
  return optional_arg<std::string>(p, command, key, as_string);
}

Arg<std::vector<std::string>> required_string_list(const Payload& p, std::string_view command,
                                                   std::string_view key) {
  return required_arg<std::vector<std::string>>(p, command, key, as_string_list);
}

Arg<double> required_number(const Payload& p, std::string_view command, std::string_view key) {
  return required_arg<double>(p, command, key, as_number);
}

Arg<std::optional<double>> optional_number(const Payload& p, std::string_view command, std::string_view key) {
  return optional_arg<double>(p, command, key, as_number);
}

// `wanted` only ends the mismatch message, as in "invalid type: integer `-1`, expected ..."; it
// doesn't limit the range, so a caller with a smaller maximum must check it.
Arg<std::uint64_t> required_unsigned(const Payload& p, std::string_view command, std::string_view key,
                                     std::string_view wanted) {
  return required_arg<std::uint64_t>(p, command, key, as_unsigned(wanted));
}

Arg<std::optional<std::uint64_t>> optional_unsigned(const Payload& p, std::string_view command,
                                                    std::string_view key, std::string_view wanted) {
  return optional_arg<std::uint64_t>(p, command, key, as_unsigned(wanted));
}

}  // namespace webview_app
