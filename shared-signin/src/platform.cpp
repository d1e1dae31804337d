#include "shared-signin/platform.h"

#include <utility>

namespace shared_signin {
namespace {

PlatformSettings& stored() {
  static PlatformSettings settings;
  return settings;
}

}  // namespace

void set_platform_settings(PlatformSettings settings) { stored() = std::move(settings); }

const PlatformSettings& platform_settings() { return stored(); }

}  // namespace shared_signin
