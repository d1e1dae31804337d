#include <context/app_context.h>
#include <webview-app/app.h>

namespace context {

webview_app::LayerNames layer_names() {
  return {
      .local_scheme = "tovak",
      .message_handler = "tovakIpc",
      .api_global = "__TOVAK_SHELL__",
      .event_global = "__TOVAK_SHELL_EVENT__",
      .key_placeholder = "__TOVAK_INVOKE_KEY__",
      .version_command = "tovak_webview_version",
  };
}

AppContext build_app_context() {
  BuiltinConfig config = builtin_config();
  PermissionTable permissions = builtin_permission_table();
  return AppContext{
      .config = std::move(config),
      .pages = builtin_pages(),
      .default_window_icon = DEFAULT_WINDOW_ICON,
      .permissions = std::move(permissions),
      .page_api_scripts = {std::string(webview_app::page_api_script())},
  };
}

}  // namespace context
