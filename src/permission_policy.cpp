#include "permission_policy.h"

#include <base/glib_ptr.h>
#include <whatwg-url/url.h>

#include <webkit2/webkit2.h>

namespace tovak {
namespace {

using PolicyHost = std::optional<std::string>;

void free_policy_host(gpointer data, GClosure*) noexcept { delete static_cast<PolicyHost*>(data); }

// The decision looks at the top-level page the web view shows now, never at
// the requesting frame: what a page claims about itself does not count.
bool allowed(WebKitWebView* web_view, WebKitPermissionRequest* request, const PolicyHost& host) {
  const gchar* uri = webkit_web_view_get_uri(web_view);
  if (uri == nullptr) return false;
  auto page = whatwg_url::Url::parse(uri);
  if (!page) return false;
  const auto& page_host = page->serialized_host();
  if (!page_host) return false;
  if (!host) return false;
  if (*page_host != *host) return false;
  GType type = G_OBJECT_TYPE(request);
  return g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
         g_type_is_a(type, webkit_user_media_permission_request_get_type());
}

}  // namespace

gboolean decide_permission(WebKitWebView* web_view, WebKitPermissionRequest* request,
                           gpointer policy_host) noexcept {
  bool allow = false;
  try {
    allow = allowed(web_view, request, *static_cast<const PolicyHost*>(policy_host));
  } catch (...) {
    allow = false;
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void connect_permission_policy(WebKitWebView* web_view, std::optional<std::string> policy_host) {
  if (web_view == nullptr) return;
  auto held = base::GRefPtr<WebKitWebView>::ref(web_view);
  // Flags 0: this handler runs before WebKit's default one, and its TRUE ends
  // the emission, so WebKit's own answer never applies.
  g_signal_connect_data(held.get(), "permission-request", G_CALLBACK(decide_permission),
                        new PolicyHost(std::move(policy_host)), free_policy_host,
                        static_cast<GConnectFlags>(0));
}

}  // namespace tovak
