// Scaffolding for tests that drive real web views: turning the event loop
// until something holds, running script in a page and waiting for its
// answer, showing a page at an address without network, reading a test's
// page files, and running the test program again as a child process (the
// webview layer's event loop ends the process it runs in).
#pragma once

#include <webview-app/app.h>

#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace real_view {

// Turns the default main context until `done` holds; false when the time
// ran out first. Main thread only.
bool run_until(const std::function<bool()>& done, int timeout_ms = 15000);

// Runs an async function body in the page and answers its result as text,
// "<error: ...>" when it threw, "<timeout>" when it never answered. Main
// thread only: turns the event loop while it waits.
std::string run_script(WebKitWebView* view, const std::string& body);

// Evaluates `expression` in the window's page from a thread other than the
// main one, waiting up to 10 s; the same answers as run_script.
std::string evaluate(const webview_app::Window& window, const std::string& expression);

// Shows a small page whose address is `address`, superseding whatever the
// view was loading, and waits until the page itself is there (not only the
// address: a load still committing could be overtaken by the next one).
// The first form runs on the main thread, the second on another thread.
bool show_page_at(WebKitWebView* view, const std::string& address);
bool show_page_at(const webview_app::Window& window, const std::string& address);

// The text of a page file of the test, from the folder the build names in
// TEST_PAGES_DIR; aborts the test program when the file cannot be read.
std::string page_file(std::string_view dir, std::string_view name);

// A new folder for a scenario's own files, named after `name` under the home
// folder (which the display wrapper makes per run and removes); nothing, with
// a line on standard error, when it cannot be made.
std::optional<std::string> scenario_dir(std::string_view name);

// Runs this program again with `args` and answers its wait status; its
// standard error is kept in `err` and passed on.
int run_self(const std::vector<std::string>& args, std::string& err);

// Runs this program again with `args` and checks that it exits with `code`
// and that its standard error holds `text` (when not empty).
::testing::AssertionResult child_exits(const std::vector<std::string>& args, int code,
                                       std::string_view text = {});

// Builds an application whose setup step runs every GoogleTest test, on the
// main thread (turning the loop by hand while they wait) or on a thread of
// their own while the main thread runs the loop, and ends the process with
// the tests' result. `first` is a window that lives for the whole run, so
// that closing a test's window never closes the last one.
// `handler`, when given, is the application's page-command handler.
[[noreturn]] void run_tests_in_app(webview_app::AppConfig config, webview_app::WindowOptions first,
                                   bool tests_on_main_thread,
                                   std::function<void(webview_app::AppHandle&)> on_setup,
                                   std::function<bool(webview_app::PageCall&)> handler = nullptr);

// A scenario's failures, noted from any thread and each printed at once as
// "FAIL: ...". `finish` ends the application's loop with 0 when there were
// none, 1 otherwise.
void fail(const std::string& what);
void finish(const webview_app::AppHandle& app);

// Builds and runs an application with a deadline: past `seconds` the
// process ends with exit code 3 and "FAIL: timed out".
[[noreturn]] void run_app_with_deadline(webview_app::Builder builder,
                                        std::function<void(webview_app::AppHandle)> on_built,
                                        unsigned seconds = 60);

}  // namespace real_view
