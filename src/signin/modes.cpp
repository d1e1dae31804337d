#include "signin/modes.h"

#include <shared-signin/signin.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tovak {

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
  {
    auto handle = shared_signin::make_handle();
    outcome = shared_signin::sign_out(handle);
  }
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
