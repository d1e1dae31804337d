// A contender for the device lock, started many times at once by the lock
// tests: lock_helper DIR ROUNDS [HOLD_MS [PAUSE_MS [TIMEOUT_MS]]]. In each
// round it takes the lock (waiting up to TIMEOUT_MS, 20 s by default), claims
// a sentinel file that only one holder at a time can create, keeps it for
// HOLD_MS (half a millisecond by default), and gives both back. PAUSE_MS
// stops it for that long between judging a lock stale and removing it.
// Exit 0: all rounds done; 3: another holder was inside at the same time;
// 4: the lock could not be had in time.
#include "shared-signin/device.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

std::chrono::milliseconds g_pause{0};

void pause_before_removal() { std::this_thread::sleep_for(g_pause); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 6) return 64;
  const std::filesystem::path dir = argv[1];
  const int rounds = std::atoi(argv[2]);
  const auto hold =
      argc > 3 ? std::chrono::microseconds(std::atol(argv[3]) * 1000) : std::chrono::microseconds(500);
  g_pause = std::chrono::milliseconds(argc > 4 ? std::atol(argv[4]) : 0);
  const auto timeout = std::chrono::milliseconds(argc > 5 ? std::atol(argv[5]) : 20000);
  if (g_pause.count() > 0) {
    shared_signin::LockHooks hooks;
    hooks.before_stale_removal = pause_before_removal;
    shared_signin::set_lock_hooks_for_testing(hooks);
  }
  const std::string sentinel = (dir / "inside").string();
  for (int i = 0; i < rounds; ++i) {
    auto lock = shared_signin::acquire_device_lock(dir, timeout);
    if (!lock) return 4;
    const int fd = ::open(sentinel.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 3;
    ::close(fd);
    std::this_thread::sleep_for(hold);
    ::unlink(sentinel.c_str());
  }
  return 0;
}
