// What the keyring layer takes from a held device lock: the cancellable that
// ends its calls once the hold reaches its bound.
#pragma once

#include "shared-signin/device.h"

#include <gio/gio.h>

namespace shared_signin {

struct LockAccess {
  // Cancelled when the hold reaches its bound; null for a guard that holds nothing.
  static GCancellable* cancellable(const DeviceLock& lock) noexcept;
};

}  // namespace shared_signin
