// The settings a shell gives the library at start, made here before any
// test runs, so that the production client and the hand-off address point at
// the build's platform as they do in the shell.
#include "build_settings.h"
#include "shared-signin/platform.h"

#include <string>

namespace {

[[maybe_unused]] const bool kConfigured = [] {
  shared_signin::set_platform_settings({std::string(tovak::build::WEB_ORIGIN), "tovak-signin-tests"});
  return true;
}();

}  // namespace
