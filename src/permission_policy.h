// The answer to a web view's permission requests: location and camera or
// microphone only for pages on the policy host, everything else refused.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPermissionRequest WebKitPermissionRequest;

namespace tovak {

// Answers every "permission-request" of `web_view` with decide_permission.
// `policy_host` is the host of the start address as the URL parser writes it,
// or nothing when it has none; it is kept for the life of the web view.
void connect_permission_policy(WebKitWebView* web_view, std::optional<std::string> policy_host);

// Allows or denies `request` and reports it handled. `policy_host` is the
// std::optional<std::string> that connect_permission_policy keeps.
gboolean decide_permission(WebKitWebView* web_view, WebKitPermissionRequest* request,
                           gpointer policy_host) noexcept;

}  // namespace tovak
