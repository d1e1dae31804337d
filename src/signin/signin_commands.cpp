// The page's sign-in commands. All but tovak_signin_forget answer only the
// application's own panel page in the window `main`.
#include "build_settings.h"
#include "commands.h"
#include "own_page.h"
#include "signin/signed_out.h"

#include <shared-signin/signin.h>
#include <whatwg-url/url.h>

#include <filesystem>
#include <functional>

namespace tovak {

namespace {

const std::string kNotOwnPage = "no";
const std::string kWorker = "worker";

using Outcome = base::Expected<bool, shared_signin::SigninError>;

CommandResult answer(const Outcome& outcome) {
  if (outcome) return Json(*outcome);
  return base::unexpected(std::string(outcome.error().text()));
}

// Runs one blocking sign-in operation on the blocking pool. Work that ends
// without an answer (an exception escaped it) gives "worker".
//
// The work is a std::function taken by reference to a named local of the
// caller: g++ 12 mis-copies closures that are passed by value into a
// coroutine's frame (a captured short string ends up pointing into the old
// frame), so no closure crosses a coroutine boundary by value here.
async_runtime::Task<CommandResult> on_blocking_pool(std::function<Outcome()>& work) {
  std::optional<Outcome> outcome;
  try {
    auto pending = async_runtime::blocking(std::move(work));
    outcome.emplace(co_await std::move(pending));
  } catch (...) {
    outcome.reset();
  }
  if (!outcome) co_return base::unexpected(kWorker);
  co_return answer(*outcome);
}

async_runtime::Task<CommandResult> run_forget() {
  if (!shared_signin::shared_signin_enabled()) co_return Json(false);
  std::function<Outcome()> work = [dir = shared_signin::signin_dir()] { return shared_signin::forget(dir); };
  co_return co_await on_blocking_pool(work);
}

}  // namespace

CommandResult tovak_signin_state(const webview_app::Window& window) {
  if (!is_own_page(window)) return base::unexpected(kNotOwnPage);
  bool signed_in = false;
  if (shared_signin::shared_signin_enabled()) {
    auto handle = shared_signin::make_handle();
    signed_in = std::holds_alternative<shared_signin::SharedRecord>(shared_signin::load_record(handle));
  }
  return Json{{"signed_in", signed_in}};
}

async_runtime::Task<CommandResult> tovak_signin_mint(webview_app::Window window, std::string access) {
  if (!is_own_page(window)) co_return base::unexpected(kNotOwnPage);
  if (!shared_signin::shared_signin_enabled()) co_return Json(false);
  std::function<Outcome()> work = [dir = shared_signin::signin_dir(), access = std::move(access)] {
    return shared_signin::mint(dir, access);
  };
  co_return co_await on_blocking_pool(work);
}

async_runtime::Task<CommandResult> tovak_signin_share(webview_app::Window window, std::string ticket) {
  if (!is_own_page(window)) co_return base::unexpected(kNotOwnPage);
  if (!shared_signin::shared_signin_enabled()) co_return Json(false);
  std::function<Outcome()> work = [dir = shared_signin::signin_dir(), ticket = std::move(ticket)] {
    return shared_signin::adopt(dir, ticket);
  };
  co_return co_await on_blocking_pool(work);
}

async_runtime::Task<CommandResult> tovak_signin_forget() { co_return co_await run_forget(); }

async_runtime::Task<CommandResult> tovak_signin_forget_here(webview_app::Window window) {
  if (!is_own_page(window)) co_return base::unexpected(kNotOwnPage);
  CommandResult result = co_await run_forget();
  if (!result) co_return result;

  LAST_SIGNED_OUT_AT.store(shared_signin::read_signed_out_at(shared_signin::signin_dir()));
  shared_signin::signin_log("forget: this app clears its cookies now");
  (void)window.clear_all_browsing_data();
  if (auto panel = whatwg_url::Url::parse(build::PANEL_URL)) {
    (void)window.navigate(panel->href());
  }
  co_return result;
}

}  // namespace tovak
