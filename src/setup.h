// The setup step: runs once on the main thread when the event loop starts and
// creates the main window.
#pragma once

#include <webview-app/app.h>

#include <string>

namespace tovak {

// Builds the window `main` at `window_address` (the hand-off address or a
// copy of `start_url`) with its init script, media switched on and, when
// `start_url` begins with "http", the permission policy for its host.
base::Expected<webview_app::Window, std::string> open_main_window(webview_app::AppHandle& app,
                                                                  std::string title,
                                                                  const std::string& start_url,
                                                                  const std::string& window_address);

base::Status setup(webview_app::AppHandle& app, std::string title, const std::string& start_url);

}  // namespace tovak
