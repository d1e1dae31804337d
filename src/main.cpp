// tovak-bookmarks: the desktop shell of the Tovak platform's bookmarks panel.
#include "app_config.h"
#include "dispatch.h"
#include "setup.h"
#include "signin/modes.h"
#include "signin/session_hooks.h"
#include "startup.h"

#include <base/errno_text.h>
#include <base/exception_text.h>
#include <base/thread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace {

struct ContextThread {
  std::optional<context::AppContext> context;
  std::string failure;
};

void build_context(ContextThread& slot) noexcept {
  try {
    slot.context.emplace(context::build_app_context());
  } catch (...) {
    slot.failure = base::exception_text(std::current_exception());
  }
}

// Builds the context on a thread of its own with an 8 MiB stack, joined at once.
std::shared_ptr<const context::AppContext> build_context_on_thread() {
  ContextThread slot;
  auto thread = base::start_thread("create-app-ctx", 8 * 1024 * 1024, [&slot] { build_context(slot); });
  if (!thread) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                 base::system_error_text(thread.error()).c_str());
    std::exit(tovak::kStartFailureExit);
  }
  thread->join();
  if (!slot.context) {
    std::fprintf(stderr, "the application context failed during its creation: %s\n", slot.failure.c_str());
    std::exit(tovak::kStartFailureExit);
  }
  return std::make_shared<const context::AppContext>(std::move(*slot.context));
}

}  // namespace

int main(int argc, char** argv) {
  tovak::configure_allocator();
  tovak::configure_signin();
  const auto args = tovak::utf8_arguments(argc, argv);
  switch (tovak::select_mode(args)) {
    case tovak::Mode::SigninState:
      tovak::run_signin_state_mode();
    case tovak::Mode::Signout:
      tovak::run_signout_mode();
    case tovak::Mode::Window:
      break;
  }

  tovak::apply_env_defaults();
  // Lives until the process ends; setup and the sign-out watch read it.
  static const std::string start_url = tovak::choose_start_url(args);
  std::string title = tovak::window_title();

  auto context = build_context_on_thread();

  tovak::begin_session_bus_connection();

  webview_app::Builder builder(tovak::to_app_config(std::move(context)));
  builder.on_page_command(tovak::dispatch_command);
  builder.setup([title = std::move(title)](webview_app::AppHandle& app) mutable {
    return tovak::setup(app, std::move(title), start_url);
  });
  auto app = builder.build();
  if (!app) {
    std::fprintf(stderr, "error while running tovak desktop shell: %s\n", app.error().c_str());
    return tovak::kStartFailureExit;
  }
  app->run();
}
