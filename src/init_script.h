// The init script of every window of the shell: the prefix lines that hand
// the page its values, then BRIDGE_SCRIPT.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovak {

// "window.__QX_PANEL_URL=" and `panel_url` as a script literal; when a boot
// language is given (the main window), "window.__QX_BOOT_LANG=" and it, each
// line ended by ";" and a line feed; then BRIDGE_SCRIPT unchanged.
std::string init_script(std::string_view panel_url,
                        std::optional<std::string_view> boot_language = std::nullopt);

}  // namespace tovak
