#include "app_config.h"

namespace tovak {

webview::AppConfig to_app_config(std::shared_ptr<const AppContext> context) {
  webview::AppConfig config;
  config.names = layer_names();
  config.identifier = context->config.identifier;
  config.product_name = context->config.product_name;
  config.version = context->config.version;
  config.gtk_app_id = context->config.gtk_app_id;
  config.global_api = context->config.global_api;
  config.page_api_scripts = context->page_api_scripts;
  const auto& icon = context->default_window_icon;
  config.icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
  config.icon_width = icon.width;
  config.icon_height = icon.height;
  config.local_content = [context](std::string_view path) { return context->pages.get(path); };
  config.admit = [context](const webview::Admission& call) {
    return context->permissions.check(call.key, call.window_label, call.webview_label, call.local, call.url);
  };
  return config;
}

}  // namespace tovak
