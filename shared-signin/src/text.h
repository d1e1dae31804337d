// The shared text helpers under the names the library's code uses.
#pragma once

#include <base/text.h>

namespace shared_signin {
using base::is_valid_utf8;
using base::trim_white_space;
}  // namespace shared_signin
