// The shared-session start in a process of its own, as setup runs it: prints
// the address the main window would open. For cases the test process cannot
// be, such as one where the HTTP library cannot be loaded.
#include "build_settings.h"
#include "signin/session_hooks.h"
#include "startup.h"

#include <cstdio>
#include <string>

int main() {
  tovak::configure_signin();
  const std::string address = tovak::start_shared_session(std::string(tovak::build::PANEL_URL));
  std::printf("%s\n", address.c_str());
  return 0;
}
