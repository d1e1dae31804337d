// Whether a call comes from the application's own panel page in the window `main`.
#pragma once

#include <webview-app/app.h>

namespace tovak {

// True when the window is labelled "main" and the document that made the call
// `window` came with is https on the host of PANEL_URL. Answers the same on
// any thread, without a trip to the main thread.
bool is_own_page(const webview_app::Window& window);

}  // namespace tovak
