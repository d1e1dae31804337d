// The command dispatch and the own-page check in a real application: a real
// window and web view, the built-in permission table in front of the
// dispatch, and a test page served as local content that invokes commands
// through the page-side API. Ends with exit code 0 when every check held.
#include "build_settings.h"
#include "dispatch.h"
#include "own_page.h"
#include "real_view.h"
#include "shell_app.h"
#include "update_slot.h"

#include <async-runtime/runtime.h>
#include <context/app_context.h>
#include <webview-app/app.h>

#include <asio/post.hpp>
#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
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

using real_view::fail;
void finish() { real_view::finish(*g_app); }

// Own-page cases: the window, the address its web view is made to show, and
// the answer expected both on the main thread and from a task.
struct OwnPageCase {
  std::string label;
  std::string address;  // "" for about:blank
  bool own;
};

std::vector<OwnPageCase> own_page_cases() {
  const std::string host(tovak::build::WEB_ORIGIN.substr(8));
  std::string upper_host = host;
  for (char& c : upper_host) c = static_cast<char>(g_ascii_toupper(c));
  return {
      {"main", "https://" + host + ":8443/app/bookmarks", true},
      {"main", "http://" + host + "/app/bookmarks", false},
      {"main", "https://" + upper_host + "/other?x=1#y", true},
      {"main", "https://" + std::string(tovak::build::SECOND_PLATFORM_HOST) + "/app/bookmarks", false},
      {"main", "", false},
      {"private-1", "https://" + host + "/app/bookmarks", false},
  };
}

// Drives the own-page cases from a main-loop timer, one step at a time: the
// page at each address calls, and the check is made with the handle that
// the call came with.
struct OwnPageRun {
  std::vector<OwnPageCase> cases = own_page_cases();
  std::size_t index = 0;
  int phase = 0;  // 0: load and call, 1: wait for the task's answer
  std::shared_ptr<std::atomic<int>> task_answer;
};

async_runtime::Task<void> own_page_on_worker(webview_app::Window window,
                                             std::shared_ptr<std::atomic<int>> out) {
  out->store(tovak::is_own_page(window) ? 1 : 0);
  co_return;
}

gboolean own_page_step(gpointer data) {
  auto* run = static_cast<OwnPageRun*>(data);
  if (run->index == run->cases.size()) {
    delete run;
    finish();
    return G_SOURCE_REMOVE;
  }
  const OwnPageCase& c = run->cases[run->index];
  const auto window = g_app->get_window(c.label);
  if (!window) {
    fail("no window " + c.label);
    ++run->index;
    return G_SOURCE_CONTINUE;
  }
  const std::string what = c.label + " at " + (c.address.empty() ? "about:blank" : c.address);
  if (run->phase == 0) {
    // A handle that came with no call speaks for no document.
    if (tovak::is_own_page(*window)) fail(what + ": a handle without a call");
    const std::string address = c.address.empty() ? "about:blank" : c.address;
    const std::string marker = "case " + std::to_string(run->index);
    // The page is there once its own text is: until then the old document
    // is still the one that would call.
    std::optional<webview_app::Window> caller;
    (void)window->with_webview([&](WebKitWebView* view) {
      webkit_web_view_load_html(view, ("<p>" + marker + "</p>").c_str(), address.c_str());
      if (!real_view::run_until([&] {
            return real_view::run_script(view, "return document.body && document.body.textContent;") ==
                   marker;
          })) {
        return;
      }
      caller = shell_test::caller_window(view);
    });
    if (!caller) {
      fail(what + ": the page's call did not arrive");
      ++run->index;
      return G_SOURCE_CONTINUE;
    }
    if (tovak::is_own_page(*caller) != c.own)
      fail(what + " on the main thread, caller " + (caller->caller_url() ? *caller->caller_url() : "?"));
    run->task_answer = std::make_shared<std::atomic<int>>(-1);
    async_runtime::Runtime::shared().spawn(own_page_on_worker(*caller, run->task_answer), nullptr);
    run->phase = 1;
  } else {
    const int answer = run->task_answer->load();
    if (answer < 0) return G_SOURCE_CONTINUE;
    if ((answer == 1) != c.own) fail(what + " from a task");
    run->phase = 0;
    ++run->index;
  }
  return G_SOURCE_CONTINUE;
}

// Holds every worker of the async run time until released. The pool hands
// out jobs in the order they were posted, so while more blockers are posted
// than it has threads, nothing posted after them starts.
struct WorkerHold {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // Command name -> whether its call had been answered when the dispatch returned.
  std::map<std::string, bool> answered_at_return;
};
std::shared_ptr<WorkerHold> g_hold;  // main thread only
constexpr int kBlockers = 256;

void hold_workers() {
  g_hold = std::make_shared<WorkerHold>();
  for (int i = 0; i < kBlockers; ++i) {
    asio::post(async_runtime::Runtime::shared().workers(), [hold = g_hold] {
      std::unique_lock lock(hold->mu);
      hold->cv.wait(lock, [&] { return hold->open; });
    });
  }
}

// An inline row answers before the dispatch returns, on the main thread; a
// task row cannot have answered yet, with no worker free to run it.
void release_workers() {
  const std::map<std::string, bool> want = {{"tovak_window_ctl", false}, {"tts_speak", true}};
  for (const auto& [name, inline_row] : want) {
    auto seen = g_hold->answered_at_return.find(name);
    if (seen == g_hold->answered_at_return.end()) {
      fail(name + ": no call while the workers were held");
    } else if (seen->second != inline_row) {
      fail(name + (seen->second ? " was" : " was not") + " answered when the dispatch returned");
    }
  }
  {
    std::lock_guard lock(g_hold->mu);
    g_hold->open = true;
  }
  g_hold->cv.notify_all();
  g_hold.reset();
}

bool handler(PageCall& call) {
  if (shell_test::take_caller(call)) return true;
  if (call.name == "test_hold_workers") {
    hold_workers();
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "test_release_workers") {
    release_workers();
    call.responder.resolve(nullptr);
    return true;
  }
  if (g_hold) {
    // The dispatch may move the call away; the copy still tells.
    const webview_app::Responder responder = call.responder;
    const std::string name = call.name;
    const bool taken = tovak::dispatch_command(call);
    g_hold->answered_at_return[name] = responder.answered();
    return taken;
  }
  if (call.name == "test_own_page") {
    call.responder.resolve(tovak::is_own_page(call.window));
    return true;
  }
  if (call.name == "test_page_done") {
    const Json& args = std::get<Json>(call.payload);
    for (const auto& f : args.at("failures")) fail("page: " + f.get<std::string>());
    call.responder.resolve(nullptr);
    g_timeout_add(50, own_page_step, new OwnPageRun());
    return true;
  }
  return tovak::dispatch_command(call);
}

webview_app::AppConfig config() {
  return shell_test::shell_app_config(*g_context, [](std::string_view path) -> std::optional<std::string> {
    if (path == "/test.html") return real_view::page_file(TEST_PAGES_DIR, "dispatch.html");
    return g_context->pages.get(path);
  });
}

Status setup(AppHandle& app) {
  app.manage(std::make_shared<tovak::UpdateSlot>());
  for (const auto& [label, path] : {std::pair{"main", "/test.html"}, {"private-1", "/index.html"}}) {
    webview_app::WindowOptions o;
    o.label = label;
    o.url = path;
    o.local = true;
    auto w = app.build_window(std::move(o));
    if (!w) return base::unexpected(w.error());
  }
  return {};
}

// The page's side (pages/dispatch.html): every call is answered, argument
// errors come from the dispatch, refusals and unknown names from the layer
// in front of it.
TEST(scenarios, page) { EXPECT_TRUE(real_view::child_exits({"--scenario"}, 0)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--scenario") {
    g_context.emplace(context::build_app_context());
    real_view::run_app_with_deadline(webview_app::Builder(config()).on_page_command(handler).setup(setup),
                                     [](AppHandle app) { g_app = app; });
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
