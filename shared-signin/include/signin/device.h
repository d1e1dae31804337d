// The per-user sign-in directory shared by the platform's shells: the on/off
// switch, the directory's place, the device lock around every change of the
// shared record, and the signed-out marker that every sign-out raises.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "base/expected.h"

namespace signin {

inline constexpr std::chrono::seconds LOCK_TIMEOUT{3};
inline constexpr std::chrono::seconds STALE_LOCK_AGE{20};
inline constexpr std::chrono::milliseconds LOCK_RETRY_DELAY{40};

// TOVAK_SHARED_SIGNIN, read on every call: off only for "0" (after trimming).
bool shared_signin_enabled();

// TOVAK_SIGNIN_DIR, or <runtime or temporary dir>/tovak-signin-<hash of HOME>.
std::filesystem::path signin_dir();

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_ms();

// A held `device.lock`. Released (the file removed) when the guard goes out
// of scope, or earlier by release_device_lock.
class DeviceLock {
 public:
  // Identity of the file this guard created: device, inode and modification
  // time (an inode number can be reused once a stale file was removed).
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileId&) const = default;
  };
  DeviceLock(std::filesystem::path path, FileId id) : path(std::move(path)), held(true), id_(id) {}
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  std::filesystem::path path;
  bool held = false;

 private:
  friend void release_device_lock(DeviceLock& lock);
  FileId id_;
};

struct LockError {
  struct TimedOut {};
  struct Io {
    std::string text;
  };
  std::variant<TimedOut, Io> kind;

  bool timed_out() const { return std::holds_alternative<TimedOut>(kind); }
};

// Creates `dir` if needed and takes its `device.lock`, waiting up to
// `timeout`; a lock older than STALE_LOCK_AGE is taken over.
base::Expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                          std::chrono::nanoseconds timeout);

// Removes the lock file if this guard still holds it; a second call does nothing.
void release_device_lock(DeviceLock& lock);

// The number in `signed-out-at`; 0 when missing or unreadable.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// Raises `signed-out-at` to max(now_ms, old + 1). Failures are dropped.
void write_signed_out_at(const std::filesystem::path& dir);

}  // namespace signin
