/*
 * Compares the stored sign-out marker with the last value taken into account and resets the window
 * when the marker is newer. A detached polling thread and the focus handler share this check and
 * its atomic. The session start and the page's forget command store into the same atomic, to mark
 * sign-outs they have already taken into account.
 */
#include "signin/signed_out.h"

#include "signin/session_hooks.h"

#include <base/errno_text.h>
#include <base/thread.h>
#include <shared-signin/signin.h>
#include <whatwg-url/url.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tovak {

std::atomic<std::int64_t> LAST_SIGNED_OUT_AT{0};

bool check_signed_out_elsewhere(const webview_app::Window& window, const std::string& start_url) {
  const std::int64_t marker = shared_signin::read_signed_out_at(shared_signin::signin_dir());
  // With 100 stored, a marker of 100 does nothing; 101 resets the window and becomes the stored
  // value, so the next check finds nothing new.
  if (marker > LAST_SIGNED_OUT_AT.load()) {
    LAST_SIGNED_OUT_AT.store(marker);
    shared_signin::signin_log(
        "signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    const auto cleared = window.clear_all_browsing_data();
    if (auto parsed = whatwg_url::Url::parse(start_url)) {
      return window.navigate(parsed->href()).has_value();
    }
    return cleared.has_value();
  }
  // With nothing new, asking for the address only tests whether the window still answers; a
  // failure here ends the watcher's loop.
  return window.url().has_value();
}

void watch_signed_out(webview_app::Window window, std::string start_url) {
  do {
    std::this_thread::sleep_for(WATCH_INTERVAL);
  } while (check_signed_out_elsewhere(window, start_url));
}

void recheck_on_focus(const webview_app::Window& window, const std::string& start_url,
                      const webview_app::WindowEvent& event) {
  if (event.kind == webview_app::WindowEvent::Kind::Focused && event.focused) {
    (void)check_signed_out_elsewhere(window, start_url);
  }
}

void start_signout_watch_if_enabled(const webview_app::Window& main, const std::string& start_url) {
  if (!shared_signin::shared_signin_enabled()) return;

  // The handler holds its own handle and copy; a failed registration is ignored.
  (void)main.on_window_event([window = main, start_url](const webview_app::WindowEvent& event) {
    recheck_on_focus(window, start_url, event);
  });

  // An ordinary background thread, with no name of its own.
  auto thread = base::start_thread("", 2 * 1024 * 1024, [window = main, start_url]() mutable {
    watch_signed_out(std::move(window), std::move(start_url));
  });
  if (!thread) {
    std::fprintf(stderr, "failed to spawn the sign-out watcher thread: %s\n",
                 base::errno_text(thread.error()).c_str());
    std::abort();
  }
  // Nothing joins the thread: it ends by itself after a check answers false.
  thread->detach();
}

}  // namespace tovak
