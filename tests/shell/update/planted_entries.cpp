// Entries that are already in the staging directory when the page begins a
// download, through the real bridge and the real command dispatch: a hard
// link to another of the user's files and a named pipe, each under the name
// of an installer. The other file keeps its bytes, the pipe is never waited
// on, and the window goes on answering. Ends with exit code 0 when every
// check held.
#include "dispatch.h"
#include "real_view.h"
#include "shell_app.h"
#include "update_slot.h"

#include <context/app_context.h>
#include <webview-app/app.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using webview_app::AppHandle;
using webview_app::Json;
using webview_app::PageCall;
using webview_app::Status;

std::optional<context::AppContext> g_context;
std::optional<AppHandle> g_app;
std::string g_dir;  // the TMPDIR of the run

using real_view::fail;

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the page cannot see: the planted entries are still what they were.
void check_planted() {
  struct stat st {};
  if (::stat((g_dir + "/precious").c_str(), &st) != 0 || st.st_nlink != 2) {
    fail("the linked file lost its second name");
  }
  if (::lstat((g_dir + "/tovak-update/pipe.AppImage").c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    fail("the named pipe is gone");
  }
}

bool handler(PageCall& call) {
  if (call.name == "test_file") {
    const auto name = std::get<Json>(call.payload).at("name").get<std::string>();
    call.responder.resolve(file_text(g_dir + "/" + name));
    return true;
  }
  if (call.name == "test_fail") {
    fail(std::get<Json>(call.payload).at("what").get<std::string>());
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "test_done") {
    check_planted();
    call.responder.resolve(nullptr);
    real_view::finish(*g_app);
    return true;
  }
  return tovak::dispatch_command(call);
}

// The staging directory as the user's own, with the two entries in it.
bool plant() {
  const std::string staging = g_dir + "/tovak-update";
  const std::string precious = g_dir + "/precious";
  std::ofstream(precious) << "precious user data";
  return ::mkdir(staging.c_str(), 0700) == 0 &&
         ::link(precious.c_str(), (staging + "/linked.deb").c_str()) == 0 &&
         ::mkfifo((staging + "/pipe.AppImage").c_str(), 0600) == 0;
}

TEST(scenario, planted_entries) { EXPECT_TRUE(real_view::child_exits({"--scenario"}, 0)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--scenario") {
    const auto dir = real_view::scenario_dir("planted");
    if (!dir) return 1;
    g_dir = *dir;
    if (!plant()) {
      std::fprintf(stderr, "FAIL: cannot plant the entries\n");
      return 1;
    }
    ::setenv("TMPDIR", g_dir.c_str(), 1);
    // A main thread stuck in a system call never runs the loop's own
    // deadline, so this one has a thread of its own.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::seconds(60));
      std::fprintf(stderr, "FAIL: the main thread did not finish\n");
      std::fflush(stderr);
      _exit(3);
    }).detach();
    g_context.emplace(context::build_app_context());
    shell_test::run_hidden_test_page(*g_context, TEST_PAGES_DIR, "planted.html", handler,
                                     [](AppHandle app) { g_app = app; });
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
