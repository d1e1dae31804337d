// The per-user sign-in directory shared by the platform's shells: the on/off
// switch, the directory's place, the device lock around every change of the
// shared record, and the signed-out marker that every sign-out raises.
#pragma once

#include "base/expected.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace shared_signin {

inline constexpr std::chrono::seconds LOCK_TIMEOUT{3};
inline constexpr std::chrono::seconds STALE_LOCK_AGE{20};
inline constexpr std::chrono::milliseconds LOCK_RETRY_DELAY{40};
// The longest a device lock is held: then the keyring calls made under it
// are cancelled and it is given back (see DeviceLock).
inline constexpr std::chrono::seconds MAX_LOCK_HOLD{36};

// TOVAK_SHARED_SIGNIN, read on every call: off only for "0" (after trimming).
bool shared_signin_enabled();

// TOVAK_SIGNIN_DIR, or <runtime or temporary dir>/tovak-signin-<hash of HOME>.
std::filesystem::path signin_dir();

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_ms();

// A held `device.lock`. Released (the file removed) when the guard goes out
// of scope, or earlier by release_device_lock.
//
// A hold is bounded. While it lasts, the guard keeps the file's modification
// time fresh, so that no other shell judges a lock that is in use stale, even
// when its holder waits on the slowest calls the sign-in makes. Once it has
// lasted a little longer than those can take, the guard stops waiting:
// keyring calls made under the lock are cut short, and the lock is given
// back, so that a holder stuck on a prompt, a daemon or the network keeps
// nobody out for long. A holder that is stopped keeps its file fresh no
// longer than it runs, and the file goes stale as for a holder that died.
class DeviceLock {
 public:
  struct Holder;  // the open file, its identity and its heartbeat
  DeviceLock(std::filesystem::path path, std::unique_ptr<Holder> holder);
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  // Whether this guard may still act as the lock's holder: its hold is
  // within its bound, it has not given the lock back, and the file under the
  // lock's name is still the one it created (no contender took it over
  // while this holder was stopped). Every write of the shared record or the
  // marker is made only right after this answered true.
  bool still_held() const noexcept;

  std::filesystem::path path;
  bool held = false;

 private:
  friend void release_device_lock(DeviceLock& lock);
  friend bool write_signed_out_at(const DeviceLock& lock);
  friend struct LockAccess;  // the keyring layer's way to the hold's bound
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
// `timeout`; a lock older than STALE_LOCK_AGE is taken over. Temporary files
// that a process of this library left in the directory when it died are
// removed once the lock is had.
base::Expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                          std::chrono::nanoseconds timeout);

// Removes the lock file if this guard still holds it; a second call does nothing.
void release_device_lock(DeviceLock& lock);

// The number in `signed-out-at`; 0 when missing or unreadable.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// Raises `signed-out-at` to max(now_ms, old + 1); false when it could not.
bool write_signed_out_at(const std::filesystem::path& dir);
// The same under `lock`, in its directory: the new marker replaces the old
// one only while the lock is still held.
bool write_signed_out_at(const DeviceLock& lock);

// Test seams of the lock's protocol, all unset in the product. The tests use
// them to stop a contender at the point where races hurt, and to watch who
// is inside. Set before any lock is taken; they are called on the thread
// that takes or releases the lock.
struct LockHooks {
  void (*before_stale_removal)() = nullptr;  // a lock was judged stale, not yet removed
  void (*stale_removed)() = nullptr;         // a stale lock was removed
  void (*acquired)() = nullptr;              // this process now holds the lock
  void (*releasing)() = nullptr;             // about to give it back (maybe on the heartbeat's thread)
};
void set_lock_hooks_for_testing(const LockHooks& hooks);

}  // namespace shared_signin
