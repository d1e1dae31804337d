#include "signin/device.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <base/errno_text.h>
#include <base/fd.h>
#include <base/thread.h>

#include "text.h"

namespace signin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "device.lock";
constexpr const char* kMarkerName = "signed-out-at";

using base::Fd;

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The sign-in directory may lie under a shared temporary directory, where its
// name is predictable: another local user could create it first or put a
// symbolic link there, and a sign-out would then write into their folder or
// through the link. So it is used only when it is a real directory of ours,
// and opened without following a link.
base::Expected<Fd, int> open_private_dir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return base::unexpected(errno == ELOOP || errno == ENOTDIR ? EACCES : errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::unexpected(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return base::unexpected(EACCES);
  return fd;
}

std::error_code make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);  // mkdir(2) with 0777, less the umask
  return ec;
}

bool parse_i64(std::string_view text, std::int64_t& out) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

std::int64_t read_marker_at(int dirfd) {
  Fd fd(::openat(dirfd, kMarkerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return 0;
  std::string text;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // White space may surround the number; a file this large holds none.
    if (text.size() > (std::size_t{1} << 20)) return 0;
  }
  if (!is_valid_utf8(text)) return 0;
  std::int64_t value = 0;
  return parse_i64(trim_white_space(text), value) ? value : 0;
}

LockHooks g_hooks;

void call(void (*hook)()) {
  if (hook) hook();
}

// A tenth of the stale age: a holder that is merely slow (HTTP calls, a
// keyring that waits on an unlock prompt) never looks dead to the others.
constexpr std::chrono::seconds kHeartbeat{2};
// The heartbeat only waits and touches a file.
constexpr std::size_t kHeartbeatStack = 256 * 1024;

// How long a release waits for another process's removal step to end. That
// step takes microseconds; only a stopped process keeps it longer.
constexpr std::chrono::seconds kReleaseWait{1};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_file_untouched(const struct stat& a, const struct stat& b) {
  return same_file(a, b) && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A name in the directory that no other process uses: this process's id
// and a counter. Other shells touch only the lock and the marker by name.
std::string private_name(const char* base) {
  static std::atomic<unsigned> counter{0};
  return std::string(".") + base + "." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1));
}

// Puts `from` back under `to` unless something already took that name.
bool rename_no_replace(int dirfd, const std::string& from, const char* to) {
  if (::renameat2(dirfd, from.c_str(), dirfd, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link is just as exclusive.
  if (::linkat(dirfd, from.c_str(), dirfd, to, 0) != 0) return false;
  (void)::unlinkat(dirfd, from.c_str(), 0);
  return true;
}

// Every removal of `device.lock` by this library, the take-over of a stale
// lock and a holder's own release, happens while holding this kernel lock on
// the sign-in directory. Creation does not need it: exclusive creation is
// atomic by itself, and it can only fill an empty name. So while one process
// holds the directory lock, the file under the name can change only by a
// removal from a shell outside this library, never from one of ours. That is
// what lets a check of the file and its removal belong together. The kernel
// drops the lock when its holder dies, so it never goes stale itself, and
// shells that know nothing of it are neither blocked nor changed by it.
class RemovalGuard {
 public:
  explicit RemovalGuard(int dirfd) noexcept : dirfd_(dirfd) {
    for (;;) {
      if (::flock(dirfd_, LOCK_EX | LOCK_NB) == 0) {
        state_ = State::Held;
        return;
      }
      if (errno == EINTR) continue;
      // A file system without such locks: go on with the checks alone.
      state_ = errno == EWOULDBLOCK ? State::Busy : State::Unsupported;
      return;
    }
  }
  RemovalGuard(const RemovalGuard&) = delete;
  RemovalGuard& operator=(const RemovalGuard&) = delete;
  ~RemovalGuard() {
    if (state_ == State::Held) (void)::flock(dirfd_, LOCK_UN);
  }
  bool busy() const noexcept { return state_ == State::Busy; }

 private:
  enum class State { Held, Busy, Unsupported };
  int dirfd_;
  State state_ = State::Busy;
};

enum class TakeOver {
  Removed,  // the stale lock is gone: try to create at once
  Kept,     // it could not be removed now: wait as for a held lock
};

// Removes the stale lock `judged` only while it is still that very file,
// untouched since it was judged. Without the directory lock, a contender
// that was slow between its judgement and its removal could remove the lock
// that another contender had just taken over and created afresh, and two
// would believe they hold it.
//
// Under the directory lock, the file found by name is compared with the one
// judged; it cannot be exchanged between that check and the rename that
// follows (see RemovalGuard). What the rename moved aside is checked again:
// a holder that was merely stopped may have woken and refreshed it in the
// meantime, or a shell outside this library may have replaced it. Then it is
// put back, unless the name has been taken again, and the lock counts as
// held. Only a file that is still the stale one is removed, under a name
// that no other process uses.
TakeOver take_over_stale(int dirfd, const struct stat& judged) {
  call(g_hooks.before_stale_removal);
  RemovalGuard guard(dirfd);
  if (guard.busy()) return TakeOver::Kept;
  struct stat now {};
  if (::fstatat(dirfd, kLockName, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? TakeOver::Removed : TakeOver::Kept;
  }
  if (!same_file_untouched(now, judged)) return TakeOver::Kept;  // taken by someone else meanwhile
  const std::string aside = private_name(kLockName);
  if (::renameat(dirfd, kLockName, dirfd, aside.c_str()) != 0) {
    return errno == ENOENT ? TakeOver::Removed : TakeOver::Kept;
  }
  struct stat moved {};
  if (::fstatat(dirfd, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file_untouched(moved, judged)) {
    (void)::unlinkat(dirfd, aside.c_str(), 0);
    call(g_hooks.stale_removed);
    return TakeOver::Removed;
  }
  if (!rename_no_replace(dirfd, aside, kLockName)) (void)::unlinkat(dirfd, aside.c_str(), 0);
  return TakeOver::Kept;
}

}  // namespace

// The file a guard created, kept open for as long as it holds the lock. The
// open descriptor pins the inode, so device and inode number name this file
// alone for the whole hold, whatever its modification time.
struct DeviceLock::Holder {
  Fd dir;
  Fd file;
  struct stat id {};
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::optional<base::Thread> heartbeat;

  Holder(Fd d, Fd f, const struct stat& st) : dir(std::move(d)), file(std::move(f)), id(st) {}
  ~Holder() { stop_heartbeat(); }

  // Touches through the descriptor: it can only ever refresh this holder's
  // own file, even after a take-over moved that file away from the name.
  void beat() noexcept {
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, kHeartbeat, [this] { return stopping; }))
      (void)::futimens(file.get(), nullptr);
  }

  // No thread to be had: the lock is still held, only not refreshed.
  void start_heartbeat() noexcept {
    try {
      if (auto thread = base::start_thread("signin-lock", kHeartbeatStack, [this] { beat(); })) {
        heartbeat.emplace(std::move(*thread));
      }
    } catch (...) {
    }
  }

  void stop_heartbeat() noexcept {
    if (!heartbeat) return;
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    heartbeat.reset();  // joins
  }
};

bool shared_signin_enabled() {
  const char* value = std::getenv("TOVAK_SHARED_SIGNIN");
  if (!value || !is_valid_utf8(value)) return true;
  return trim_white_space(value) != "0";
}

fs::path signin_dir() {
  if (const char* dir = std::getenv("TOVAK_SIGNIN_DIR"); dir && *dir) return fs::path(dir);
  std::string base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    base = runtime;
  } else if (const char* tmp = std::getenv("TMPDIR")) {
    base = tmp;
  } else {
    base = "/tmp";
  }
  std::uint32_t hash = 0x84222325u;
  if (const char* home = std::getenv("HOME"); home && is_valid_utf8(home)) {
    for (const char* p = home; *p; ++p) {
      hash ^= static_cast<unsigned char>(*p);
      hash *= 0x1b3u;
    }
  }
  char name[32];
  std::snprintf(name, sizeof name, "tovak-signin-%08x", hash);
  if (base.empty()) return fs::path(name);
  return fs::path(base) / name;
}

std::int64_t now_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

DeviceLock::DeviceLock(fs::path path, std::unique_ptr<Holder> holder)
    : path(std::move(path)), held(true), holder_(std::move(holder)) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path(std::move(other.path)), held(other.held), holder_(std::move(other.holder_)) {
  other.held = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    path = std::move(other.path);
    held = other.held;
    holder_ = std::move(other.holder_);
    other.held = false;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

base::Expected<DeviceLock, LockError> acquire_device_lock(const fs::path& dir,
                                                          std::chrono::nanoseconds timeout) {
  if (auto ec = make_dirs(dir)) return base::unexpected(LockError{LockError::Io{ec.message()}});
  auto dirfd = open_private_dir(dir);
  if (!dirfd) return base::unexpected(LockError{LockError::Io{base::errno_text(dirfd.error())}});
  (void)::fchmod(dirfd->get(), 0700);

  const fs::path lock_path = dir / kLockName;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    Fd fd(::openat(dirfd->get(), kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
      (void)write_all(fd.get(), std::to_string(::getpid()) + "\n");
      struct stat st {};
      // The guard must know its file to release it; by name if need be.
      if (::fstat(fd.get(), &st) != 0) (void)::fstatat(dirfd->get(), kLockName, &st, AT_SYMLINK_NOFOLLOW);
      auto holder = std::make_unique<DeviceLock::Holder>(std::move(*dirfd), std::move(fd), st);
      holder->start_heartbeat();
      call(g_hooks.acquired);
      return DeviceLock(lock_path, std::move(holder));
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EEXIST) return base::unexpected(LockError{LockError::Io{base::errno_text(err)}});

    struct stat st {};
    struct timespec now {};
    if (::fstatat(dirfd->get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::clock_gettime(CLOCK_REALTIME, &now) == 0) {
      const auto mtime =
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
      const auto wall = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
      // Left by a holder that died. When it cannot be removed, fall
      // through to the time-out check, or this loop would never end.
      if (mtime <= wall && wall - mtime > STALE_LOCK_AGE &&
          take_over_stale(dirfd->get(), st) == TakeOver::Removed) {
        continue;
      }
    }
    if (std::chrono::steady_clock::now() - start >= timeout)
      return base::unexpected(LockError{LockError::TimedOut{}});
    std::this_thread::sleep_for(LOCK_RETRY_DELAY);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.held) return;
  lock.held = false;
  call(g_hooks.releasing);
  auto holder = std::move(lock.holder_);
  if (!holder) return;
  holder->stop_heartbeat();
  // A holder that was stopped past STALE_LOCK_AGE may have lost the lock to
  // a contender; removing by name then would let a third process in while
  // the contender still works. So only the file this guard created is
  // removed, and under the directory lock, so that it cannot be exchanged
  // between the check and the removal. When that lock cannot be had, the
  // file is left: with no heartbeat it goes stale and is taken over.
  const auto give_up = std::chrono::steady_clock::now() + kReleaseWait;
  for (;;) {
    RemovalGuard guard(holder->dir.get());
    if (!guard.busy()) {
      struct stat st {};
      if (::fstatat(holder->dir.get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          same_file(st, holder->id)) {
        (void)::unlinkat(holder->dir.get(), kLockName, 0);
      }
      return;
    }
    if (std::chrono::steady_clock::now() >= give_up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::int64_t read_signed_out_at(const fs::path& dir) {
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd) return 0;
  return read_marker_at(dirfd.get());
}

void write_signed_out_at(const fs::path& dir) {
  (void)make_dirs(dir);
  auto dirfd = open_private_dir(dir);
  if (!dirfd) return;
  const std::int64_t now = now_ms();
  const auto bumped =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(read_marker_at(dirfd->get())) + 1u);
  const std::int64_t value = now > bumped ? now : bumped;
  // Written whole under a name of its own, then renamed over the marker:
  // a reader sees the old number or the new one, never an empty or partly
  // written file, whenever this process dies. The rename replaces a planted
  // link itself and writes nothing through it.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temp = private_name(kMarkerName);
    Fd fd(::openat(dirfd->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
      if (errno == EEXIST) continue;  // left by a process that died, whose id was reused
      return;
    }
    if (!write_all(fd.get(), std::to_string(value) + "\n") ||
        ::renameat(dirfd->get(), temp.c_str(), dirfd->get(), kMarkerName) != 0) {
      (void)::unlinkat(dirfd->get(), temp.c_str(), 0);
    }
    return;
  }
}

void set_lock_hooks_for_testing(const LockHooks& hooks) { g_hooks = hooks; }

}  // namespace signin
