// The page's sign-in commands. All but tovak_signin_forget answer only the
// application's own panel page in the window `main`.
#include <signin/signin.h>
#include <whatwg/url.h>

#include <filesystem>
#include <functional>

#include "build_settings.h"
#include "commands.h"
#include "own_page.h"
#include "signin/signed_out.h"

namespace tovak {

namespace {

const std::string kNotOwnPage = "no";
const std::string kWorker = "worker";

using Outcome = base::Expected<bool, signin::SigninError>;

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
rt::Task<CommandResult> on_blocking_pool(std::function<Outcome()>& work) {
  std::optional<Outcome> outcome;
  try {
    auto pending = rt::blocking(std::move(work));
    outcome.emplace(co_await std::move(pending));
  } catch (...) {
    outcome.reset();
  }
  if (!outcome) co_return base::unexpected(kWorker);
  co_return answer(*outcome);
}

rt::Task<CommandResult> run_forget() {
  if (!signin::shared_signin_enabled()) co_return Json(false);
  std::function<Outcome()> work = [dir = signin::signin_dir()] { return signin::forget(dir); };
  co_return co_await on_blocking_pool(work);
}

}  // namespace

CommandResult tovak_signin_state(const webview::Window& window) {
  if (!is_own_page(window)) return base::unexpected(kNotOwnPage);
  bool signed_in = false;
  if (signin::shared_signin_enabled()) {
    auto handle = signin::make_handle();
    signed_in = std::holds_alternative<signin::SharedRecord>(signin::load_record(handle));
  }
  return Json{{"signed_in", signed_in}};
}

rt::Task<CommandResult> tovak_signin_mint(webview::Window window, std::string access) {
  if (!is_own_page(window)) co_return base::unexpected(kNotOwnPage);
  if (!signin::shared_signin_enabled()) co_return Json(false);
  std::function<Outcome()> work = [dir = signin::signin_dir(), access = std::move(access)] {
    return signin::mint(dir, access);
  };
  co_return co_await on_blocking_pool(work);
}

rt::Task<CommandResult> tovak_signin_share(webview::Window window, std::string ticket) {
  if (!is_own_page(window)) co_return base::unexpected(kNotOwnPage);
  if (!signin::shared_signin_enabled()) co_return Json(false);
  std::function<Outcome()> work = [dir = signin::signin_dir(), ticket = std::move(ticket)] {
    return signin::adopt(dir, ticket);
  };
  co_return co_await on_blocking_pool(work);
}

rt::Task<CommandResult> tovak_signin_forget() { co_return co_await run_forget(); }

rt::Task<CommandResult> tovak_signin_forget_here(webview::Window window) {
  if (!is_own_page(window)) co_return base::unexpected(kNotOwnPage);
  CommandResult result = co_await run_forget();
  if (!result) co_return result;

  LAST_SIGNED_OUT_AT.store(signin::read_signed_out_at(signin::signin_dir()));
  signin::signin_log("forget: this app clears its cookies now");
  (void)window.clear_all_browsing_data();
  if (auto panel = whatwg::Url::parse(build::PANEL_URL)) {
    (void)window.navigate(panel->href());
  }
  co_return result;
}

}  // namespace tovak
