// The GLib ownership vocabulary (base/glib_ptr.h) taught the toolkit's and
// the web engine's own reference-counted and freed types.
#pragma once

#include <base/glib_ptr.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace base {

BASE_GLIB_REF_TRAITS(WebKitScriptMessageReply, webkit_script_message_reply_ref,
                     webkit_script_message_reply_unref)
BASE_GLIB_REF_TRAITS(WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref)

BASE_GLIB_DELETER(GdkEvent, gdk_event_free)

}  // namespace base

namespace webview_app::detail {

using base::GRefPtr;
using base::GUniquePtr;

}  // namespace webview_app::detail
