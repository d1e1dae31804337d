// What the shell that links the shared sign-in tells it about itself and its
// platform. Every shell of the platform shares this library and the keyring
// item; only these values differ between them.
#pragma once

#include <string>

namespace shared_signin {

struct PlatformSettings {
  // The platform's web origin: https and host, no path, no trailing slash.
  // Every sign-in call and the hand-off address go there.
  std::string web_origin;
  // Names the shell as the client software on keyring items it creates.
  std::string client_name;
};

// Set once at start, before any sign-in work and before other threads exist;
// the operations read the settings from then on without a lock.
void set_platform_settings(PlatformSettings settings);
const PlatformSettings& platform_settings();

}  // namespace shared_signin
