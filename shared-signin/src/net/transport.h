// One POST of a JSON body through a client, up to the reply head and, for a
// 2xx reply, its body.
#pragma once

#include <optional>
#include <string_view>

#include "base/expected.h"
#include "signin/net.h"

namespace signin {

// With `read_body` false the body is never read, whatever the status.
// Unavailable when the request cannot be sent or no head arrives in time.
using detail::post_json;

}  // namespace signin
