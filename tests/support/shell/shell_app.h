// Test applications built as the shell builds its own: its layer names, its
// real AppConfig from the application context, and the panel's address as
// the build settings give it.
#pragma once

#include "build_settings.h"

#include <context/app_context.h>
#include <webview/app.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell_test {

using LocalContent = std::function<std::optional<std::string>(std::string_view path)>;

// The shell's names and a small local page for every path: for tests of
// windows that the shell's own code builds.
webview::AppConfig test_app_config(std::string identifier, std::string product_name);

// The shell's real configuration from its context: names, identity, page
// API scripts, icon and permission table. Calls whose names begin with
// "test_" are the test's own and are admitted from local content only.
webview::AppConfig shell_app_config(const tovak::AppContext& ctx, LocalContent local_content);

// The panel's path without its query ("/app/bookmarks"), and the panel's
// address on the web origin with another query (or none).
std::string panel_path();
std::string panel_address(std::string_view query = "");

}  // namespace shell_test
