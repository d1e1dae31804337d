// Test applications built as the shell builds its own: its layer names, its
// real AppConfig from the application context, and the panel's address as
// the build settings give it.
#pragma once

#include "build_settings.h"

#include <context/app_context.h>
#include <webview-app/app.h>

typedef struct _WebKitWebView WebKitWebView;

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell_test {

using LocalContent = std::function<std::optional<std::string>(std::string_view path)>;

// The shell's names, the page API and a small local page for every path: for
// tests of windows that the shell's own code builds. Of all page calls only
// kCallerCommand is admitted.
webview_app::AppConfig test_app_config(std::string identifier, std::string product_name);

// The shell's real configuration from its context: names, identity, page
// API scripts, icon and permission table. Calls whose names begin with
// "test_" are the test's own and are admitted from local content only,
// kCallerCommand from every page.
webview_app::AppConfig shell_app_config(const context::AppContext& ctx, LocalContent local_content);

// The command by which a page hands the test the window handle that its
// calls come with: the handle that the shell's commands get, which knows the
// calling document's address.
inline constexpr std::string_view kCallerCommand = "test_caller";

// For the application's handler: takes a kCallerCommand call and keeps its
// window handle for caller_window. False for any other call.
bool take_caller(webview_app::PageCall& call);

// Makes the page shown in `window` call kCallerCommand and answers the
// handle that the call came with; nothing when no call arrived within 8 s.
// From a thread other than the main one, or with `view` on the main thread.
std::optional<webview_app::Window> caller_window(const webview_app::Window& window);
std::optional<webview_app::Window> caller_window(WebKitWebView* view);

// Runs a test application on the shell's configuration whose local
// "/test.html" is the page file `name` of the folder `dir` (nothing else is
// served locally), with `handler` for its page calls, under
// real_view::run_app_with_deadline. It is set up as the shell's own setup
// makes it: the update slot, then a hidden window `main` at "/test.html". A
// hidden window takes the size it asks for; a shown one would be cut down to
// the virtual screen by the window manager. Never returns.
[[noreturn]] void run_hidden_test_page(const context::AppContext& ctx, std::string dir, std::string name,
                                       std::function<bool(webview_app::PageCall&)> handler,
                                       std::function<void(webview_app::AppHandle)> on_built);

// The panel's path without its query ("/app/bookmarks"), and the panel's
// address on the web origin with another query (or none).
std::string panel_path();
std::string panel_address(std::string_view query = "");

}  // namespace shell_test
