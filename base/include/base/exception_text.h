// What a caught exception says, for the places that turn one into a
// failure text at a boundary nothing may unwind through.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace base {

// The what() of a std::exception; nothing for anything else thrown, or for
// no exception at all.
inline std::optional<std::string> exception_what(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
  }
  return std::nullopt;
}

// The what() of a std::exception, else "unknown error".
inline std::string exception_text(const std::exception_ptr& error) {
  return exception_what(error).value_or("unknown error");
}

}  // namespace base
