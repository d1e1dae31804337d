#include "shell_app.h"

namespace shell_test {

webview::AppConfig test_app_config(std::string identifier, std::string product_name) {
  webview::AppConfig config;
  config.names = tovak::layer_names();
  config.identifier = std::move(identifier);
  config.product_name = std::move(product_name);
  config.local_content = [](std::string_view) -> std::optional<std::string> {
    return std::string("<!doctype html><p>local</p>");
  };
  return config;
}

webview::AppConfig shell_app_config(const tovak::AppContext& ctx, LocalContent local_content) {
  webview::AppConfig c;
  c.names = tovak::layer_names();
  c.identifier = ctx.config.identifier;
  c.product_name = ctx.config.product_name;
  c.version = ctx.config.version;
  c.page_api_scripts = ctx.page_api_scripts;
  c.local_content = std::move(local_content);
  c.admit = [&ctx](const webview::Admission& a) -> std::optional<std::string> {
    if (a.key.starts_with("test_") && a.local) return std::nullopt;
    return ctx.permissions.check(a.key, a.window_label, a.webview_label, a.local, a.url);
  };
  const auto& icon = ctx.default_window_icon;
  c.icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
  c.icon_width = icon.width;
  c.icon_height = icon.height;
  return c;
}

std::string panel_path() {
  std::string_view rest = tovak::build::PANEL_URL.substr(tovak::build::WEB_ORIGIN.size());
  return std::string(rest.substr(0, rest.find('?')));
}

std::string panel_address(std::string_view query) {
  return std::string(tovak::build::WEB_ORIGIN) + panel_path() + std::string(query);
}

}  // namespace shell_test
