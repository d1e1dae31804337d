// One POST of a JSON body through a client, up to the reply head and, for a
// 2xx reply, its body.
#pragma once

#include "base/expected.h"
#include "shared-signin/net.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace shared_signin {

// With `read_body` false the body is never read, whatever the status.
// Unavailable when the request cannot be sent or no head arrives in time.
using detail::post_json;
// The same POST of each body, side by side and head only, every outcome
// ignored: all of them are done within one request's time-out.
using detail::post_json_each;

// The longest reply body that is read. Every reply of the platform is a few
// hundred bytes; a longer body is refused as it arrives (BadReply) rather
// than held in memory whole.
inline constexpr std::size_t kMaxReplyBody = 1024 * 1024;

}  // namespace shared_signin
