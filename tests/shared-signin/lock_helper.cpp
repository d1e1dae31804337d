// A contender for the device lock, started many times at once by the lock
// test: lock_helper DIR ROUNDS. In each round it takes the lock, claims a
// sentinel file that only one holder at a time can create, and gives both
// back. Exit 0: all rounds done; 3: another holder was inside at the same
// time; 4: the lock could not be had within 20 s.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "signin/device.h"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const std::filesystem::path dir = argv[1];
  const int rounds = std::atoi(argv[2]);
  const std::string sentinel = (dir / "inside").string();
  for (int i = 0; i < rounds; ++i) {
    auto lock = signin::acquire_device_lock(dir, std::chrono::seconds(20));
    if (!lock) return 4;
    const int fd = ::open(sentinel.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 3;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    ::unlink(sentinel.c_str());
  }
  return 0;
}
