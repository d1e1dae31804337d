// The sign-out watch: a check of the signed-out marker, run every 1.5 s by the
// watcher thread and whenever the main window gains focus.
#pragma once

#include <webview-app/app.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace tovak {

// The last signed-out marker value this process has taken into account.
extern std::atomic<std::int64_t> LAST_SIGNED_OUT_AT;

inline constexpr std::chrono::milliseconds WATCH_INTERVAL{1500};

// Reacts to a marker raised past LAST_SIGNED_OUT_AT: clears the window's
// browsing data and navigates it to `start_url`. Answers whether to keep
// watching: false once the window no longer answers.
bool check_signed_out_elsewhere(const webview_app::Window& window, const std::string& start_url);

// The watcher thread's body: checks every WATCH_INTERVAL until a check answers false.
void watch_signed_out(webview_app::Window window, std::string start_url);

// The main window's event handler: checks when the window gains focus.
void recheck_on_focus(const webview_app::Window& window, const std::string& start_url,
                      const webview_app::WindowEvent& event);

}  // namespace tovak
