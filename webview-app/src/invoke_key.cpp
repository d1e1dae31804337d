/*
 * Fills 16 bytes from the kernel's random source and spells them as 32 hex digits, once per
 * process: later callers get the same key, or the same error text if that one attempt failed.
 */
#include "core.h"

#include <base/errno_text.h>

#include <sys/random.h>

#include <cerrno>
#include <mutex>

namespace webview_app::detail {

base::Expected<std::string, std::string> make_invoke_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // A call may give fewer bytes than asked, so each round continues at `got`.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::unexpected("cannot make the invoke key: " + base::errno_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(sizeof bytes * 2);
  for (unsigned char b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

base::Expected<std::string, std::string> process_invoke_key() {
  static std::once_flag once;
  static base::Expected<std::string, std::string> key = std::string();
  // Concurrent first callers wait here until `key` is set.
  std::call_once(once, [] { key = make_invoke_key(); });
  return key;
}

}  // namespace webview_app::detail
