#include "app_config.h"

namespace tovak {

webview_app::AppConfig to_app_config(std::shared_ptr<const context::AppContext> ctx) {
  webview_app::AppConfig config;
  config.names = context::layer_names();
  config.identifier = ctx->config.identifier;
  config.product_name = ctx->config.product_name;
  config.version = ctx->config.version;
  config.gtk_app_id = ctx->config.gtk_app_id;
  config.global_api = ctx->config.global_api;
  config.page_api_scripts = ctx->page_api_scripts;
  const auto& icon = ctx->default_window_icon;
  config.icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
  config.icon_width = icon.width;
  config.icon_height = icon.height;
  config.local_content = [ctx](std::string_view path) { return ctx->pages.get(path); };
  config.admit = [ctx](const webview_app::Admission& call) {
    return ctx->permissions.check(call.key, call.window_label, call.webview_label, call.local, call.url);
  };
  return config;
}

}  // namespace tovak
