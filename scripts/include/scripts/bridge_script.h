// The shell's own init script: the desktop bridge (speech messages to the
// speech commands) and the launcher guard, embedded at build time.
#pragma once

#include <string_view>

namespace tovak {
extern const std::string_view BRIDGE_SCRIPT;
}  // namespace tovak
