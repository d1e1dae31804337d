// The GLib ownership vocabulary (base/glib_ptr.h) taught libsecret's own
// reference-counted type, for the keyring layer.
#pragma once

#include <base/glib_ptr.h>

#include <libsecret/secret.h>

namespace base {

BASE_GLIB_REF_TRAITS(SecretValue, secret_value_ref, secret_value_unref)

}  // namespace base
