// Text helpers shared by the shell and the sign-in: Unicode White_Space
// trimming and the Persian locale test of the window title.
#pragma once

#include <string>
#include <string_view>

namespace signin {

// `text` without its leading and trailing characters that have the Unicode
// White_Space property. Text that is not valid UTF-8 is trimmed of the
// well-formed white space at its ends only.
std::string_view trim_white_space(std::string_view text);

// Whether a locale or language text names Persian: its language part (up to
// the first "-", ".", "@" or "_"), ASCII-lower-cased, is fa, fas, per, pes or prs.
bool is_persian_locale(std::string_view text);

// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with each ill-formed UTF-8 sequence (its maximal subpart) replaced
// by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace signin
