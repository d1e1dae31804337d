// The text of an operating-system error number, as the places that report
// one print it.
#pragma once

#include <string.h>

#include <string>

namespace base {

namespace detail {
// strerror_r comes in two shapes: GNU answers the text, XSI fills the buffer.
inline const char* strerror_result(const char* text, const char*) { return text; }
inline const char* strerror_result(int rc, const char* buffer) { return rc == 0 ? buffer : "Unknown error"; }
}  // namespace detail

// The system's message for `err`, as strerror(3) gives it; safe on any thread.
inline std::string errno_text(int err) {
  char buffer[256] = {};
  return detail::strerror_result(::strerror_r(err, buffer, sizeof buffer), buffer);
}

// The message followed by " (os error N)".
inline std::string system_error_text(int err) {
  return errno_text(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace base
