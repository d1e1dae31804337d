// Whether a call comes from the application's own panel page in the window `main`.
#pragma once

#include <webview/app.h>

namespace tovak {

// True when the window is labelled "main" and its current address is https on
// the host of PANEL_URL. Reads the address on the main thread, or waits for
// the main thread's answer when called from another thread.
bool is_own_page(const webview::Window& window);

}  // namespace tovak
