// Text helpers that every layer shares: UTF-8 validity and repair, and
// trimming by the Unicode White_Space property.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `text` without its leading and trailing characters that have the Unicode
// White_Space property. Text that is not valid UTF-8 is trimmed of the
// well-formed white space at its ends only.
std::string_view trim_white_space(std::string_view text);

// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with each ill-formed UTF-8 sequence (its maximal subpart) replaced
// by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace base
