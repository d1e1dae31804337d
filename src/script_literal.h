// Writes text as a double-quoted script string literal for the init scripts'
// prefix lines.
#pragma once

#include <string>
#include <string_view>

namespace tovak {

std::string script_literal(std::string_view text);

}  // namespace tovak
