#include <context/app_context.h>

#include <webview/app.h>

namespace tovak {

AppContext build_app_context() {
  BuiltinConfig config = builtin_config();
  PermissionTable permissions = builtin_permission_table();
  return AppContext{
      .config = std::move(config),
      .pages = builtin_pages(),
      .default_window_icon = DEFAULT_WINDOW_ICON,
      .permissions = std::move(permissions),
      .page_api_scripts = {std::string(webview::page_api_script())},
  };
}

}  // namespace tovak
