// The per-user sign-in directory shared by the platform's shells: the on/off
// switch, the directory's place, the device lock around every change of the
// shared record, and the signed-out marker that every sign-out raises.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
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
// of scope, or earlier by release_device_lock. While held, the guard keeps
// the file's modification time fresh, so that no other shell judges a lock
// that is still in use stale.
class DeviceLock {
 public:
  struct Holder;  // the open file, its identity and its heartbeat
  DeviceLock(std::filesystem::path path, std::unique_ptr<Holder> holder);
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  std::filesystem::path path;
  bool held = false;

 private:
  friend void release_device_lock(DeviceLock& lock);
  std::unique_ptr<Holder> holder_;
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

// Test seams of the lock's protocol, all unset in the product. The tests use
// them to stop a contender at the point where races hurt, and to watch who
// is inside. Set before any lock is taken; they are called on the thread
// that takes or releases the lock.
struct LockHooks {
  void (*before_stale_removal)() = nullptr;  // a lock was judged stale, not yet removed
  void (*stale_removed)() = nullptr;         // a stale lock was removed
  void (*acquired)() = nullptr;              // this process now holds the lock
  void (*releasing)() = nullptr;             // about to give it back
};
void set_lock_hooks_for_testing(const LockHooks& hooks);

}  // namespace signin
