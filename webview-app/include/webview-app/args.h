// Readers of a page call's arguments, for the layer's core commands and the
// application's own handler alike, so that the same wire format is read one
// way and a page sees one wording of every argument error. A reader answers
// the value, or the whole argument error text:
// "invalid args `KEY` for command `NAME`: REASON".
#pragma once

#include <base/expected.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace webview_app {

// A call's arguments: JSON, or a raw byte body.
using Payload = std::variant<nlohmann::json, std::string>;

template <class T>
using Arg = base::Expected<T, std::string>;

// The whole text of an argument that cannot be read, for the readers below
// and for a command's own checks alike.
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);

// Keys are exact; keys that no reader asks for are ignored; arguments that
// are JSON but not an object carry no key; for an optional argument an
// absent key and null both mean "not given". A byte body has no keys: every
// reader fails on it. A type mismatch is described as "invalid type: <what
// was given>, expected <what was wanted>", for example "invalid type:
// integer `5`, expected a string".

// The value under `key`, or null when there is none.
Arg<const nlohmann::json*> find_arg(const Payload& p, std::string_view command, std::string_view key);
// The value under `key` as it is; JSON null when absent.
Arg<nlohmann::json> optional_value(const Payload& p, std::string_view command, std::string_view key);

Arg<std::string> required_string(const Payload& p, std::string_view command, std::string_view key);
// The same string as it stands in the payload, without a copy: valid while
// the payload lives and is not changed. For large arguments such as an
// installer's chunks.
Arg<std::string_view> required_string_view(const Payload& p, std::string_view command, std::string_view key);
Arg<std::optional<std::string>> optional_string(const Payload& p, std::string_view command,
                                                std::string_view key);
// An array whose every element is a string.
Arg<std::vector<std::string>> required_string_list(const Payload& p, std::string_view command,
                                                   std::string_view key);

// Any JSON number, integer or fraction, as a 64-bit float.
Arg<double> required_number(const Payload& p, std::string_view command, std::string_view key);
Arg<std::optional<double>> optional_number(const Payload& p, std::string_view command, std::string_view key);

// A JSON integer from 0 to 2^64 - 1; fractions and negative numbers are of
// the wrong type, described as `wanted` ("an unsigned 64-bit integer" unless
// a command's own wording is given).
inline constexpr std::string_view kUnsigned64 = "an unsigned 64-bit integer";
Arg<std::uint64_t> required_unsigned(const Payload& p, std::string_view command, std::string_view key,
                                     std::string_view wanted = kUnsigned64);
Arg<std::optional<std::uint64_t>> optional_unsigned(const Payload& p, std::string_view command,
                                                    std::string_view key,
                                                    std::string_view wanted = kUnsigned64);

}  // namespace webview_app
