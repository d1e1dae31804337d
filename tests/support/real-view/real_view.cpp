/*
 * Drives real WebKitGTK views for tests and runs test programs inside the application's event
 * loop. The functions that take a bare view turn the main context themselves through run_until(),
 * so they belong on the thread that owns it; those that take a window post their work and block,
 * so they need another thread to keep the loop running. Programs built on gtest end through
 * run_tests_in_app() with its result, while the others record failures with fail() and turn the
 * count into an exit code with finish(). A test can also start its own program again as a child
 * and check how it ended.
 */
#include "real_view.h"

#include <base/glib_ptr.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace real_view {
namespace {

// The text of a script's value, or of its error.
std::string answer_text(JSCValue* value, GError* error) {
  // A missing value means that the script failed. The text begins with "<error", which callers can
  // test for to tell a failure from an ordinary answer.
  if (!value) return "<error: " + base::error_message(error, "?") + ">";
  base::GUniquePtr<char> text(jsc_value_to_string(value));
  return text ? text.get() : "";
}

constexpr const char* kSmallPage = "<!doctype html><p>page</p>";

// Printed under the lock, so that two threads' lines never mix.
std::mutex g_failures_mu;
// Guarded by the mutex above, in fail() as well as in finish().
int g_failures = 0;

}  // namespace

// Turns the main context without blocking and sleeps a millisecond between rounds, so a condition
// that no event announces is noticed too. The condition is tested before the deadline, so one that
// already holds succeeds even with a timeout of zero.
bool run_until(const std::function<bool()>& done, int timeout_ms) {
  // The monotonic clock counts microseconds, hence the factor: 8000 ms becomes 8,000,000.
  gint64 until = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// The body is that of a function, so it needs a return statement to give a value, whereas
// evaluate() takes a plain expression.
std::string run_script(WebKitWebView* view, const std::string& body) {
  using Result = std::shared_ptr<std::optional<std::string>>;
  // Shared with the callback through a heap copy of the pointer, so a script that ends after the
  // timeout still writes to live memory.
  auto result = std::make_shared<std::optional<std::string>>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // Takes over the heap copy passed as user data, which is released when the callback ends.
        std::unique_ptr<Result> out(static_cast<Result*>(data));
        base::GOutPtr<GError> error;
        auto value = base::GRefPtr<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, error.out()));
        **out = answer_text(value.get(), error.get());
      },
      new Result(result));
  if (!run_until([&] { return result->has_value(); })) return "<timeout>";
  return **result;
}

std::string evaluate(const webview_app::Window& window, const std::string& expression) {
  using Promise = std::shared_ptr<std::promise<std::string>>;
  auto promise = std::make_shared<std::promise<std::string>>();
  // The caller blocks on this future for up to ten seconds, so on the main thread the script could
  // never answer.
  auto answer = promise->get_future();
  (void)window.with_webview([promise, expression](WebKitWebView* view) {
    webkit_web_view_evaluate_javascript(
        view, expression.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Promise> p(static_cast<Promise*>(data));
          base::GOutPtr<GError> error;
          auto value = base::GRefPtr<JSCValue>::adopt(
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, error.out()));
          (*p)->set_value(answer_text(value.get(), error.get()));
        },
        new Promise(promise));
  });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "<timeout>";
  return answer.get();
}

bool show_page_at(WebKitWebView* view, const std::string& address) {
  webkit_web_view_load_html(view, kSmallPage, address.c_str());
  const std::string want = address + "complete";
  return run_until([&] {
    const char* uri = webkit_web_view_get_uri(view);
    // The view's address can change before the new document is ready for scripts, so the document
    // itself must confirm both its address and that loading has ended.
    return uri && uri == address && run_script(view, "return location.href + document.readyState;") == want;
  });
}

bool show_page_at(const webview_app::Window& window, const std::string& address) {
  (void)window.with_webview(
      [address](WebKitWebView* view) { webkit_web_view_load_html(view, kSmallPage, address.c_str()); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < until) {
    auto url = window.url();
    // The address is compared first, so no script is run, with its wait of up to ten seconds,
    // while the window still reports another page.
    if (url && *url == address &&
        evaluate(window, "location.href + document.readyState") == address + "complete") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string page_file(std::string_view dir, std::string_view name) {
  const std::string path = std::string(dir) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened ends the program at once; an empty one does not count as a
  // failure and gives an empty string.
  if (!in) {
    std::fprintf(stderr, "FAIL: cannot read the page file %s\n", path.c_str());
    std::fflush(stderr);
    std::abort();
  }
  return text.str();
}

// Makes a new folder with a unique name in the home directory; removing it is left to the caller.
std::optional<std::string> scenario_dir(std::string_view name) {
  std::string dir_template = std::string(g_get_home_dir()) + "/" + std::string(name) + ".XXXXXX";
  if (!g_mkdtemp(dir_template.data())) {
    std::fprintf(stderr, "FAIL: no temporary folder\n");
    return std::nullopt;
  }
  return dir_template;
}

// Returns the raw status from waitpid, to be read with the W macros, or -1 when no pipe could be
// made. What the child wrote to standard error is appended to err.
int run_self(const std::vector<std::string>& args, std::string& err) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::vector<char*> argv;
  std::string name = "self";
  argv.push_back(name.data());
  // execv wants pointers to writable characters, so the arguments are copied, and the copies must
  // outlive the call.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    execv("/proc/self/exe", argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and stream buffers that the
    // child copied from its parent.
    _exit(127);
  }
  // The read below ends only when no write end is left open, and the parent holds one of them
  // until here.
  close(fds[1]);
  char buf[4096];
  // Reading comes before waitpid: a child that fills the pipe would otherwise block on its write
  // while the parent waits for it to end.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::fputs(err.c_str(), stderr);
  return status;
}

::testing::AssertionResult child_exits(const std::vector<std::string>& args, int code,
                                       std::string_view text) {
  std::string err;
  const int status = run_self(args, err);
  // A child ended by a signal fails here too, whatever code was wanted.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != code) {
    return ::testing::AssertionFailure() << "ended with status " << status << ", want exit code " << code;
  }
  // An empty text means that only the exit code matters.
  if (!text.empty() && err.find(text) == std::string::npos) {
    return ::testing::AssertionFailure() << "standard error lacks \"" << text << "\"";
  }
  return ::testing::AssertionSuccess();
}

void run_tests_in_app(webview_app::AppConfig config, webview_app::WindowOptions first,
                      bool tests_on_main_thread, std::function<void(webview_app::AppHandle&)> on_setup,
                      std::function<bool(webview_app::PageCall&)> handler) {
  webview_app::Builder builder(std::move(config));
  if (handler) builder.on_page_command(std::move(handler));
  auto built =
      builder
          .setup([first, tests_on_main_thread, on_setup](webview_app::AppHandle& handle) -> base::Status {
            // Runs before the first window is built, so the caller's state is in place by the time
            // a window or a test needs it.
            on_setup(handle);
            auto made = handle.build_window(first);
            if (!made) return base::unexpected(made.error());
            auto run = [handle] {
              int rc = RUN_ALL_TESTS();
              // The result of the tests becomes the exit code; when the ordinary exit request is
              // not accepted, the direct way out is used so that the program still ends.
              if (!handle.exit(rc)) handle.cleanup_and_exit(rc);
            };
            if (tests_on_main_thread) {
              // Here the tests run inside the setup callback and hold the main thread, so they
              // must turn the loop themselves, as run_until() does.
              run();
            } else {
              // Detached because the main thread is busy in run() below and the tests end the
              // program themselves.
              std::thread(run).detach();
            }
            return {};
          })
          .build();
  if (!built) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
    std::exit(1);
  }
  built->run();
}

void fail(const std::string& what) {
  std::lock_guard lock(g_failures_mu);
  // Told at once, so that what went wrong shows even when a later step hangs.
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  std::fflush(stderr);
  ++g_failures;
}

void finish(const webview_app::AppHandle& app) {
  std::lock_guard lock(g_failures_mu);
  // Exit code 0 means that no failure was recorded and 1 that some were; 4 means that the
  // application did not accept the request to exit.
  if (!app.exit(g_failures == 0 ? 0 : 1)) _exit(4);
}

void run_app_with_deadline(webview_app::Builder builder, std::function<void(webview_app::AppHandle)> on_built,
                           unsigned seconds) {
  auto built = builder.build();
  if (!built) {
    std::fprintf(stderr, "FAIL: build: %s\n", built.error().c_str());
    std::exit(1);
  }
  // Called before the loop and the deadline start, so it must not wait for something that only the
  // running loop can deliver.
  on_built(built->handle());
  g_timeout_add_seconds(
      seconds,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "FAIL: timed out\n");
        std::fflush(stderr);
        // Ends the process without any cleanup, which might hang as well; code 3 sets a timeout
        // apart from recorded failures. The timer lives on the main loop, so it cannot fire while
        // a callback blocks that loop.
        _exit(3);
      },
      nullptr);
  built->run();
}

}  // namespace real_view
