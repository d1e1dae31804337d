// The two command-line sign-in modes: each writes one line and ends the process.
#pragma once

namespace tovak {

[[noreturn]] void run_signin_state_mode();
[[noreturn]] void run_signout_mode();

}  // namespace tovak
