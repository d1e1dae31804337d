// The application context: everything the webview layer takes from the
// build, made once at start-up from built-in constants.
#pragma once

#include <context/builtin_config.h>
#include <context/pages.h>
#include <context/permission_table.h>
#include <webview-app/app.h>

#include <string>
#include <vector>

namespace context {

struct AppContext {
  BuiltinConfig config;
  PageTable pages;
  WindowIcon default_window_icon;
  PermissionTable permissions;
  // Put into every page of every window at document start (`global_api` is on).
  std::vector<std::string> page_api_scripts;
};

// The names by which the program's pages know the webview layer. BRIDGE_SCRIPT
// and the panel pages reach the page-side API by `api_global`, and the
// permission table allows the layer's version command by its name.
webview_app::LayerNames layer_names();

// Builds the context. A built-in value that fails to parse throws
// (std::runtime_error or std::invalid_argument); with the values of this
// build it does not.
AppContext build_app_context();

}  // namespace context
