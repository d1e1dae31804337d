// What the setup step asks of the shared sign-in: the shared-session start,
// which chooses the main window's first address, and the sign-out watch.
#pragma once

#include <webview/app.h>

#include <string>

namespace tovak {

// The hand-off address when the shared session could be resumed, otherwise a
// copy of `start_url`. Writes one sign-in log line.
std::string start_shared_session(const std::string& start_url);

// When the shared sign-in is on: the focus handler on `main` and the watcher
// thread, both bringing the window back to `start_url` after a sign-out made
// elsewhere. Nothing when it is off.
void start_signout_watch_if_enabled(const webview::Window& main, const std::string& start_url);

}  // namespace tovak
