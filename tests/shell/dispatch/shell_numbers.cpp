// Large numbers from a page reach the shell's commands through the real
// bridge and the real command dispatch: a real window and web view, the
// built-in permission table in front of the dispatch, and a stand-in
// spd-say on the search path. JSON.stringify writes whole numbers below
// 1e21 without an exponent, so 2^64 or 1e20 arrive as integers too long for
// 64 bits; they are read as floats and each command's own rules apply. Every
// case is sent twice: as JSON text, and flat (a long extra string, which no
// command reads, makes the call travel flat). Ends with exit code 0 when
// every check held.
#include "dispatch.h"
#include "real_view.h"
#include "shell_app.h"
#include "update_slot.h"

#include <context/app_context.h>
#include <webview-app/app.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using webview_app::AppHandle;
using webview_app::Json;
using webview_app::PageCall;
using webview_app::Status;

std::optional<context::AppContext> g_context;
std::optional<AppHandle> g_app;
std::string g_calls_file;

bool handler(PageCall& call) {
  if (call.name == "test_size") {
    auto window = call.window;
    auto responder = call.responder;
    (void)window.with_webview([responder](WebKitWebView* view) {
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), &width, &height);
      responder.resolve(Json::array({width, height}));
    });
    return true;
  }
  if (call.name == "test_spoken") {
    Json lines = Json::array();
    std::ifstream in(g_calls_file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    call.responder.resolve(lines);
    return true;
  }
  if (call.name == "test_done") {
    for (const auto& f : std::get<Json>(call.payload).at("failures")) real_view::fail(f.get<std::string>());
    call.responder.resolve(nullptr);
    real_view::finish(*g_app);
    return true;
  }
  return tovak::dispatch_command(call);
}

// A spd-say that writes each call's arguments as one line.
bool install_engine(const std::string& dir) {
  const std::string engine = dir + "/spd-say";
  std::ofstream script(engine);
  script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << g_calls_file << "'\n";
  script.close();
  if (!script || g_chmod(engine.c_str(), 0700) != 0) return false;
  const char* path = std::getenv("PATH");
  return setenv("PATH", (dir + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1) == 0;
}

TEST(scenario, shell_numbers) { EXPECT_TRUE(real_view::child_exits({"--scenario"}, 0)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--scenario") {
    const auto dir = real_view::scenario_dir("shell-numbers");
    if (!dir) return 1;
    g_calls_file = *dir + "/calls";
    if (!install_engine(*dir)) {
      std::fprintf(stderr, "FAIL: cannot install the stand-in spd-say\n");
      return 1;
    }
    g_context.emplace(context::build_app_context());
    shell_test::run_hidden_test_page(*g_context, TEST_PAGES_DIR, "numbers.html", handler,
                                     [](AppHandle app) { g_app = app; });
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
