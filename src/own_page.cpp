#include "own_page.h"

#include "build_settings.h"

#include <whatwg-url/url.h>

namespace tovak {

// Who is calling is decided from what the native side knows (the window's
// label, and the address of the calling document as the webview layer
// registered it), never from anything the page sends with the call. The web
// view's own address is not that: it moves to a new load as soon as the load
// starts, while the old document still runs and still calls.
bool is_own_page(const webview_app::Window& window) {
  // Parsed at every call: the start address chosen at start-up does not count.
  const auto panel = whatwg_url::Url::parse(build::PANEL_URL);
  if (!panel || !panel->serialized_host()) return false;
  if (window.label() != "main") return false;

  const auto address = window.caller_url();
  if (!address) return false;
  const auto here = whatwg_url::Url::parse(*address);
  if (!here || here->scheme() != "https") return false;
  const auto& host = here->serialized_host();
  return host && *host == *panel->serialized_host();
}

}  // namespace tovak
