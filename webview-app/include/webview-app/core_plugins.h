// The layer's core plugins and, per plugin, the commands that its default
// permission set allows. A page calls one as "plugin:" + plugin + "|" +
// command. This is the one list of them: the layer's core-command handler
// keys its commands by it, and an application's permission table builds its
// core manifests from it. Plain data, free of the toolkit.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

namespace webview_app::core {

struct Plugin {
  std::string_view name;
  std::span<const std::string_view> commands;
};

// The app plugin also answers the layer's version, under the command name
// that the application gives the layer (LayerNames::version_command); an
// application that allows it adds that name itself.
inline constexpr std::string_view kAppCommands[] = {
    "bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
    "version"};
inline constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
inline constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
inline constexpr std::string_view kMenuCommands[] = {"append",
                                                     "create_default",
                                                     "get",
                                                     "insert",
                                                     "is_checked",
                                                     "is_enabled",
                                                     "items",
                                                     "new",
                                                     "popup",
                                                     "prepend",
                                                     "remove",
                                                     "remove_at",
                                                     "set_accelerator",
                                                     "set_as_app_menu",
                                                     "set_as_help_menu_for_nsapp",
                                                     "set_as_window_menu",
                                                     "set_as_windows_menu_for_nsapp",
                                                     "set_checked",
                                                     "set_enabled",
                                                     "set_icon",
                                                     "set_text",
                                                     "text"};
inline constexpr std::string_view kPathCommands[] = {"basename", "dirname",   "extname", "is_absolute",
                                                     "join",     "normalize", "resolve", "resolve_directory"};
inline constexpr std::string_view kResourcesCommands[] = {"close"};
inline constexpr std::string_view kTrayCommands[] = {"get_by_id",
                                                     "new",
                                                     "remove_by_id",
                                                     "set_icon",
                                                     "set_icon_as_template",
                                                     "set_icon_with_as_template",
                                                     "set_menu",
                                                     "set_show_menu_on_left_click",
                                                     "set_temp_dir_path",
                                                     "set_title",
                                                     "set_tooltip",
                                                     "set_visible"};
inline constexpr std::string_view kWebviewCommands[] = {"get_all_webviews", "internal_toggle_devtools",
                                                        "webview_position", "webview_size"};
inline constexpr std::string_view kWindowCommands[] = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};

inline constexpr Plugin kPlugins[] = {
    {"app", kAppCommands},   {"event", kEventCommands},     {"image", kImageCommands},
    {"menu", kMenuCommands}, {"path", kPathCommands},       {"resources", kResourcesCommands},
    {"tray", kTrayCommands}, {"webview", kWebviewCommands}, {"window", kWindowCommands}};

// Whether no name in `names` stands there twice.
constexpr bool all_distinct(std::span<const std::string_view> names) noexcept {
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}

static_assert(
    [] {
      std::array<std::string_view, std::size(kPlugins)> names{};
      for (std::size_t i = 0; i < std::size(kPlugins); ++i) {
        if (!all_distinct(kPlugins[i].commands)) return false;
        names[i] = kPlugins[i].name;
      }
      return all_distinct(names);
    }(),
    "each plugin, and each command within its plugin, is listed once");

// The plugin named `name`; a plugin that is not listed has no commands.
constexpr std::span<const std::string_view> plugin_commands(std::string_view name) noexcept {
  for (const Plugin& p : kPlugins) {
    if (p.name == name) return p.commands;
  }
  return {};
}

}  // namespace webview_app::core
