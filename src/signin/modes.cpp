#include "signin/modes.h"

#include <base/thread.h>
#include <shared-signin/signin.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace tovak {

namespace {

// The sign-out's keyring calls are cancelled when the device lock's hold
// ends, and the lock is given back then; but libsecret can miss the cancel
// of an unlock prompt and wait on the prompt until someone answers it. Past
// the longest that the wait for the lock and the hold take, and a margin,
// the mode ends as a sign-out that lost its lock does.
constexpr auto kSignoutBound =
    shared_signin::LOCK_TIMEOUT + shared_signin::MAX_LOCK_HOLD + std::chrono::seconds(10);
constexpr char kOverBound[] = "shared sign-in: sign-out failed (busy)\n";

// Whichever of the mode and its bound answers first is the only one to.
std::atomic<bool> SIGNOUT_ANSWERED{false};

void claim_the_answer() {
  // The bound has answered and ends the process.
  if (SIGNOUT_ANSWERED.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

void bound_the_signout() {
  auto thread = base::start_thread("signout-bound", 64 * 1024, [] {
    std::this_thread::sleep_for(kSignoutBound);
    if (SIGNOUT_ANSWERED.exchange(true)) return;
    (void)!::write(STDERR_FILENO, kOverBound, sizeof kOverBound - 1);
    ::_exit(2);
  });
  // Without the thread the mode is bounded by the lock alone.
  if (thread) thread->detach();
}

}  // namespace

void run_signin_state_mode() {
  bool signed_in = false;
  {
    auto handle = shared_signin::make_handle();
    signed_in = std::holds_alternative<shared_signin::SharedRecord>(shared_signin::load_record(handle));
  }
  std::fputs(signed_in ? "shared sign-in: signed in\n" : "shared sign-in: signed out\n", stdout);
  std::fflush(stdout);
  std::exit(0);
}

void run_signout_mode() {
  base::Expected<bool, shared_signin::SigninError> outcome = false;
  bound_the_signout();
  {
    auto handle = shared_signin::make_handle();
    outcome = shared_signin::sign_out(handle);
  }
  claim_the_answer();
  if (outcome) {
    std::fputs(*outcome ? "shared sign-in: signed out (record removed)\n"
                        : "shared sign-in: signed out (no record)\n",
               stdout);
    std::fflush(stdout);
    std::exit(0);
  }
  const std::string line = "shared sign-in: sign-out failed (" + std::string(outcome.error().text()) + ")\n";
  std::fputs(line.c_str(), stderr);
  std::exit(2);
}

}  // namespace tovak
