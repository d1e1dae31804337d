#include "signin/session_hooks.h"

#include <shared-signin/signin.h>

#include <gio/gio.h>

namespace tovak {

namespace {

// The reference that finishing hands over is kept for the life of the
// process, never dropped: the bus connection is a singleton held only by its
// users, and libsecret's shared service keeps using it after the start
// anyway. A failed connection is no error here; the keyring lookup meets it
// and reports it as it always does.
void keep_connection(GObject*, GAsyncResult* result, gpointer) noexcept {
  (void)g_bus_get_finish(result, nullptr);
}

}  // namespace

void begin_session_bus_connection() {
  if (!shared_signin::shared_signin_enabled()) return;
  // Until this finishes, a synchronous g_bus_get_sync (libsecret's) gets the
  // same connection and waits for its start instead of making another.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, keep_connection, nullptr);
}

}  // namespace tovak
