/*
 * Builds application configurations for tests and fetches from a live page the window handle that
 * its calls carry. The handle passes through one slot shared by the whole process: script in the
 * page invokes kCallerCommand, take_caller stores the call's window, and a waiting caller_window
 * empties the slot. This needs an application whose command handler passes calls to take_caller
 * and whose admission lets kCallerCommand through, as both configurations here do. Lookups must
 * run one at a time, since the slot does not record which page filled it.
 */
#include "shell_app.h"

#include "real_view.h"
#include "update_slot.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace shell_test {

namespace {

std::mutex g_caller_mu;
std::optional<webview_app::Window> g_caller;

// The comma expression evaluates to 'sent' instead of the promise from invoke, so evaluate gets
// plain text without waiting for the command's answer.
std::string caller_script() {
  return "window." + context::layer_names().api_global + ".invoke('" + std::string(kCallerCommand) +
         "'), 'sent'";
}

// Empties the slot under the lock, so a stored handle is given out at most once.
std::optional<webview_app::Window> taken_caller() {
  std::lock_guard lock(g_caller_mu);
  return std::exchange(g_caller, std::nullopt);
}

}  // namespace

bool take_caller(webview_app::PageCall& call) {
  if (call.name != kCallerCommand) return false;
  {
    std::lock_guard lock(g_caller_mu);
    g_caller = call.window;
  }
  call.responder.resolve(nullptr);
  return true;
}

// Drops any leftover first: a call arriving after an earlier lookup gave up would otherwise pass
// for this page's.
std::optional<webview_app::Window> caller_window(const webview_app::Window& window) {
  (void)taken_caller();
  if (real_view::evaluate(window, caller_script()) != "sent") return std::nullopt;
  // The 8 s begin after evaluate's own wait of up to 10 s, so a lookup can take about 18 s.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < until) {
    if (auto caller = taken_caller()) return caller;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

std::optional<webview_app::Window> caller_window(WebKitWebView* view) {
  (void)taken_caller();
  const std::string script = caller_script();
  // No callback is given, so a script that fails shows only as the wait below running out.
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::optional<webview_app::Window> caller;
  // Testing the slot empties it, so the predicate must keep the handle in the same step.
  real_view::run_until([&] { return (caller = taken_caller()).has_value(); }, 8000);
  return caller;
}

webview_app::AppConfig test_app_config(std::string identifier, std::string product_name) {
  webview_app::AppConfig config;
  config.names = context::layer_names();
  config.identifier = std::move(identifier);
  config.product_name = std::move(product_name);
  config.local_content = [](std::string_view) -> std::optional<std::string> {
    return std::string("<!doctype html><p>local</p>");
  };
  config.page_api_scripts = {std::string(webview_app::page_api_script())};
  config.admit = [](const webview_app::Admission& a) -> std::optional<std::string> {
    if (a.key == kCallerCommand) return std::nullopt;
    return "Command " + std::string(a.key) + " not allowed";
  };
  return config;
}

webview_app::AppConfig shell_app_config(const context::AppContext& ctx, LocalContent local_content) {
  webview_app::AppConfig c;
  c.names = context::layer_names();
  c.identifier = ctx.config.identifier;
  c.product_name = ctx.config.product_name;
  c.version = ctx.config.version;
  c.page_api_scripts = ctx.page_api_scripts;
  c.local_content = std::move(local_content);
  c.admit = [&ctx](const webview_app::Admission& a) -> std::optional<std::string> {
    // "test_caller" passes from remote pages too; any other "test_" name from a remote page goes
    // on to the permission table.
    if (a.key == kCallerCommand || (a.key.starts_with("test_") && a.local)) return std::nullopt;
    return ctx.permissions.check(a.key, a.window_label, a.webview_label, a.local, a.url);
  };
  const auto& icon = ctx.default_window_icon;
  c.icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
  c.icon_width = icon.width;
  c.icon_height = icon.height;
  return c;
}

namespace {

webview_app::AppConfig test_page_config(const context::AppContext& ctx, std::string dir, std::string name) {
  return shell_app_config(
      ctx,
      [dir = std::move(dir), name = std::move(name)](std::string_view path) -> std::optional<std::string> {
        if (path == "/test.html") return real_view::page_file(dir, name);
        return std::nullopt;
      });
}

webview_app::Status setup_hidden_test_page(webview_app::AppHandle& app) {
  app.manage(std::make_shared<tovak::UpdateSlot>());
  webview_app::WindowOptions o;
  o.label = "main";
  o.url = "/test.html";
  o.local = true;
  o.visible = false;
  auto w = app.build_window(std::move(o));
  if (!w) return base::unexpected(w.error());
  return {};
}

}  // namespace

void run_hidden_test_page(const context::AppContext& ctx, std::string dir, std::string name,
                          std::function<bool(webview_app::PageCall&)> handler,
                          std::function<void(webview_app::AppHandle)> on_built) {
  real_view::run_app_with_deadline(
      webview_app::Builder(test_page_config(ctx, std::move(dir), std::move(name)))
          .on_page_command(std::move(handler))
          .setup(setup_hidden_test_page),
      std::move(on_built));
}

std::string panel_path() {
  // Cuts by length alone, so PANEL_URL must begin with WEB_ORIGIN. From "/app/bookmarks?x=1" the
  // '?' at 14 leaves "/app/bookmarks"; without one, everything stays.
  std::string_view rest = tovak::build::PANEL_URL.substr(tovak::build::WEB_ORIGIN.size());
  return std::string(rest.substr(0, rest.find('?')));
}

std::string panel_address(std::string_view query) {
  // The query is appended as given, so it must bring its own '?'.
  return std::string(tovak::build::WEB_ORIGIN) + panel_path() + std::string(query);
}

}  // namespace shell_test
