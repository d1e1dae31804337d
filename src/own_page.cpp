#include "own_page.h"

#include "build_settings.h"

#include <whatwg/url.h>

namespace tovak {

// Who is calling is decided from what the native side knows (the window's
// label, the web view's own current address), never from anything the page
// sends with the call.
bool is_own_page(const webview::Window& window) {
  // Parsed at every call: the start address chosen at start-up does not count.
  const auto panel = whatwg::Url::parse(build::PANEL_URL);
  if (!panel || !panel->serialized_host()) return false;
  if (window.label() != "main") return false;

  const auto address = window.url();
  if (!address) return false;
  const auto here = whatwg::Url::parse(*address);
  if (!here || here->scheme() != "https") return false;
  const auto& host = here->serialized_host();
  return host && *host == *panel->serialized_host();
}

}  // namespace tovak
