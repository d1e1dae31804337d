// What the setup step asks of the shared sign-in: the shared-session start,
// which chooses the main window's first address, and the sign-out watch.
#pragma once

#include <webview-app/app.h>

#include <string>

namespace tovak {

// When the shared sign-in is on: starts connecting to the session bus, which
// the start's keyring lookup needs, in GLib's own worker, so that the
// connection is made while the toolkit and the engine start. Nothing of the
// keyring is touched. Called once, before the application is built.
void begin_session_bus_connection();

// The hand-off address when the shared session could be resumed, otherwise a
// copy of `start_url`. Writes one sign-in log line.
std::string start_shared_session(const std::string& start_url);

// When the shared sign-in is on: the focus handler on `main` and the watcher
// thread, both bringing the window back to `start_url` after a sign-out made
// elsewhere. Nothing when it is off.
void start_signout_watch_if_enabled(const webview_app::Window& main, const std::string& start_url);

}  // namespace tovak
