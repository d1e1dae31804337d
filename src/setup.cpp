#include "setup.h"

#include "init_script.h"
#include "permission_policy.h"
#include "signin/session_hooks.h"
#include "startup.h"
#include "update_slot.h"

#include <whatwg-url/url.h>

#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tovak {

namespace {

// Ends the process from inside the event loop, as the layer itself does:
// without static destructors, which could race WebKit's own threads.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  ::_exit(kStartFailureExit);
}

void enable_media(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (settings == nullptr) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

}  // namespace

base::Expected<webview_app::Window, std::string> open_main_window(webview_app::AppHandle& app,
                                                                  std::string title,
                                                                  const std::string& start_url,
                                                                  const std::string& window_address) {
  webview_app::WindowOptions options;
  options.label = "main";
  if (begins_with_http(window_address)) {
    auto parsed = whatwg_url::Url::parse(window_address);
    if (!parsed) fatal("invalid start address: " + window_address);
    options.url = parsed->href();
  } else {
    options.local = true;
    options.url = "/index.html";
  }
  options.title = std::move(title);
  options.width = 1280;
  options.height = 800;
  options.min_size = std::make_pair(480.0, 360.0);
  options.maximized = true;
  options.visible = true;
  options.init_scripts.push_back(init_script(start_url, boot_language()));
  // The layer has no drag-and-drop handling of its own: drags over the page
  // reach WebKit and the page's own handlers.

  auto built = app.build_window(std::move(options));
  if (!built) return base::unexpected(std::move(built).error());
  const webview_app::Window& window = *built;

  (void)window.with_webview(enable_media);
  // The window's home is `start_url`: a hand-off address serves the first
  // load only and decides nothing here.
  if (begins_with_http(start_url)) {
    std::optional<std::string> policy_host;
    if (auto parsed = whatwg_url::Url::parse(start_url); parsed && parsed->has_host()) {
      policy_host = *parsed->serialized_host();
    }
    (void)window.with_webview(
        [policy_host](WebKitWebView* view) { connect_permission_policy(view, policy_host); });
  }
  return built;
}

base::Status setup(webview_app::AppHandle& app, std::string title, const std::string& start_url) {
  app.manage(std::make_shared<UpdateSlot>());

  const std::string window_address = start_shared_session(start_url);

  auto window = open_main_window(app, std::move(title), start_url, window_address);
  if (!window) return base::unexpected(std::move(window).error());

  start_signout_watch_if_enabled(*window, start_url);
  return {};
}

}  // namespace tovak
