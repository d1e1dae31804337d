// Linux path helpers behind the path core commands. Pure functions of their
// inputs, except `resolve` (working directory) and `base_directory`
// (environment and the user's XDG directories).
#pragma once

#include <base/expected.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webview_app::paths {

// The last component, trailing slashes ignored; `ext` is cut off the end
// when the name ends with it and is longer than it.
std::string basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);
// Everything before the last component: "." when there is none, "/" at the root.
std::string dirname(std::string_view path);
// The last component's extension without its dot; empty when it has none
// (a leading dot, as in ".bashrc", starts no extension).
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
// Lexical normal form: "." and empty components dropped, ".." taken back
// where possible, a trailing slash kept; "." for an empty result.
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
// Absolute normal form: the parts applied in order from the working
// directory, an absolute part starting over; no trailing slash.
std::string resolve(const std::vector<std::string>& parts);
// A base directory by name ("home", "data", "appData", ...), with
// `identifier` naming the application's own folders.
base::Expected<std::string, std::string> base_directory(std::string_view name, std::string_view identifier);

}  // namespace webview_app::paths
