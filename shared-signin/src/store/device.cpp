#include "shared-signin/device.h"

#include "store/lock_access.h"
#include "text.h"

#include <base/errno_text.h>
#include <base/fd.h>
#include <base/glib_ptr.h>
#include <base/thread.h>

#include <gio/gio.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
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

namespace shared_signin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "device.lock";
constexpr const char* kMarkerName = "signed-out-at";
// The private names of this library's temporary files in the directory:
// these prefixes and a random part. Other shells touch only the lock and
// the marker by name.
constexpr std::string_view kLockTemp = ".device.lock.";
constexpr std::string_view kMarkerTemp = ".signed-out-at.";

using base::Fd;
using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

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

// The clock that also runs while the machine sleeps, as the wall-clock age
// of a lock file does.
nanoseconds boot_now() noexcept {
  struct timespec ts {};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
}

// The bounds of a hold, counted from just before its lock file was made.
// The slowest work done under the lock is two platform calls that each use
// their whole time-outs (8 s to the reply's head, 8 s for its body) with
// keyring calls around them, about 33 s. A holder writes the shared record
// or the marker only within kLastWrite, and gives the lock back at MAX_LOCK_HOLD,
// when its file was refreshed for the last time. So one that runs but waits
// (on a prompt, a daemon, the network) keeps the others out for MAX_LOCK_HOLD,
// and one that is stopped at any point for at most MAX_LOCK_HOLD +
// STALE_LOCK_AGE.
constexpr std::chrono::seconds kLastWrite{34};
static_assert(kLastWrite < MAX_LOCK_HOLD);
static_assert(MAX_LOCK_HOLD + STALE_LOCK_AGE < std::chrono::minutes(1));

// A tenth of the stale age.
constexpr std::chrono::seconds kHeartbeat{2};
// The heartbeat only waits and touches a file.
constexpr std::size_t kHeartbeatStack = 256 * 1024;

// The take-over of a stale lock and a holder's release of its own are steps
// of microseconds, serialised between this library's processes by a kernel
// lock on the lock file itself: within a step, the file under the name can
// change only by the hand of a shell outside this library. The kernel drops
// that lock when its holder dies, but not when it is stopped. So a step acts
// only within kStepBound of asking for it: one stopped inside it, however
// long, does nothing when it goes on. A contender that finds the file's lock
// taken for kBreakAfter knows its holder will do nothing more and goes on
// under the directory's kernel lock instead, and past twice that, should
// that one be stuck too, under none.
constexpr std::chrono::milliseconds kStepBound{500};
constexpr std::chrono::seconds kBreakAfter{1};
static_assert(kStepBound < kBreakAfter);
// How long a release waits for another process's step on its file.
constexpr std::chrono::milliseconds kReleaseWait{50};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_file_untouched(const struct stat& a, const struct stat& b) {
  return same_file(a, b) && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Modified more than STALE_LOCK_AGE ago on the wall clock, and not in the future.
bool is_stale(const struct stat& st) {
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
  const auto wall = std::chrono::seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
  return mtime <= wall && wall - mtime > STALE_LOCK_AGE;
}

// A name that no other process picks and that nobody can plant beforehand:
// `prefix` and 64 random bits.
std::string private_name(std::string_view prefix) {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    // No randomness to be had: the time and the process, which O_EXCL and
    // the callers' retries still keep apart.
    static std::atomic<std::uint64_t> counter{0};
    bits = static_cast<std::uint64_t>(boot_now().count()) ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^
           counter.fetch_add(0x9e3779b97f4a7c15u);
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return std::string(prefix) + hex;
}

// Puts `from` under `to` unless something already took that name.
bool rename_no_replace(int dirfd, const std::string& from, const char* to) {
  if (::renameat2(dirfd, from.c_str(), dirfd, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link is just as exclusive.
  if (::linkat(dirfd, from.c_str(), dirfd, to, 0) != 0) return false;
  (void)::unlinkat(dirfd, from.c_str(), 0);
  return true;
}

// Puts the file under the private name `aside` back under the lock's name,
// or removes it when that name has been taken meanwhile.
void put_back(int dirfd, const std::string& aside) {
  if (!rename_no_replace(dirfd, aside, kLockName)) (void)::unlinkat(dirfd, aside.c_str(), 0);
}

enum class Flock { Held, Busy, Unsupported };

Flock try_flock(int fd) noexcept {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Flock::Held;
    if (errno == EINTR) continue;
    // A file system without such locks: the steps go on with their checks alone.
    return errno == EWOULDBLOCK ? Flock::Busy : Flock::Unsupported;
  }
}

class Unflock {
 public:
  explicit Unflock(int fd) noexcept : fd_(fd) {}
  Unflock(const Unflock&) = delete;
  Unflock& operator=(const Unflock&) = delete;
  ~Unflock() { (void)::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

// The lock file's content: the holder's process id.
bool write_pid(int fd) { return write_all(fd, std::to_string(::getpid()) + "\n"); }

// Removes what a process of this library left in the directory when it died
// between making one of its private files and renaming or removing it: a
// marker not yet in place, a lock file moved out of the name or made to take
// it over. Called by the lock's holder. A young file may still be in another
// process's hands, so only those older than the stale age go.
void sweep_leftovers(int dirfd) {
  Fd self(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!self) return;
  DIR* listing = ::fdopendir(self.get());
  if (!listing) return;
  (void)self.release();  // the listing owns it now
  std::unique_ptr<DIR, int (*)(DIR*)> close(listing, ::closedir);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(kLockTemp) && !name.starts_with(kMarkerTemp)) continue;
    struct stat st {};
    if (::fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        !is_stale(st)) {
      continue;
    }
    (void)::unlinkat(dirfd, entry->d_name, 0);
  }
}

}  // namespace

// The file a guard holds, kept open for as long as the guard lives. The open
// descriptor pins the inode, so device and inode number name this file
// alone for the whole hold, whatever its modification time.
struct DeviceLock::Holder {
  Fd dir;
  Fd file;
  struct stat id {};
  nanoseconds since;  // on the boot clock, before the file was made
  base::GRefPtr<GCancellable> cancel = base::GRefPtr<GCancellable>::adopt(g_cancellable_new());
  std::atomic<bool> given_back{false};
  std::mutex give_mutex;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::optional<base::Thread> heartbeat;

  Holder(Fd d, Fd f, const struct stat& st, nanoseconds at)
      : dir(std::move(d)), file(std::move(f)), id(st), since(at) {}
  ~Holder() { stop_heartbeat(); }

  bool still_held() const noexcept {
    if (given_back.load() || boot_now() - since >= kLastWrite) return false;
    struct stat st {};
    return ::fstatat(dir.get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, id);
  }

  // Touches through the descriptor: it can only ever refresh this holder's
  // own file, even after a take-over moved that file away from the name.
  // At the hold's bound it stops: the keyring calls under the lock are
  // cancelled and the lock is given back, whatever the holder waits on.
  void beat() noexcept {
    {
      std::unique_lock lock(mutex);
      for (;;) {
        const auto left = since + MAX_LOCK_HOLD - boot_now();
        if (left <= nanoseconds::zero()) break;
        if (wake.wait_for(lock, std::min<nanoseconds>(kHeartbeat, left), [this] { return stopping; })) return;
        if (boot_now() - since < MAX_LOCK_HOLD) (void)::futimens(file.get(), nullptr);
      }
    }
    g_cancellable_cancel(cancel.get());
    give_back();
  }

  // No thread to be had: the lock is still held, only neither refreshed nor
  // bounded but by its own checks.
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

  // Removes the lock file if it is still this holder's own under the name.
  // A holder stopped past STALE_LOCK_AGE may have lost the lock to a
  // contender; removing by name would then let a third process in while the
  // contender still works. When the file cannot be removed now (another
  // process's step on it is under way, or stopped), it is marked as stale:
  // wherever it is, under the name or moved aside by a take-over that will
  // put it back, the next contender removes it at once.
  void give_back() noexcept {
    std::lock_guard once(give_mutex);
    if (given_back.exchange(true)) return;
    call(g_hooks.releasing);
    const auto asked = boot_now();
    const auto give_up = Clock::now() + kReleaseWait;
    Flock step;
    while ((step = try_flock(file.get())) == Flock::Busy && Clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool removed = false;
    if (step != Flock::Busy) {
      std::optional<Unflock> unlock;
      if (step == Flock::Held) unlock.emplace(file.get());
      struct stat st {};
      if (::fstatat(dir.get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, id) &&
          boot_now() - asked < kStepBound) {
        // Moved out of the name before it is removed: should this step have
        // been stopped since its check, what the rename moved is looked at
        // and put back if it is not this holder's.
        const std::string aside = private_name(kLockTemp);
        if (::renameat(dir.get(), kLockName, dir.get(), aside.c_str()) == 0) {
          struct stat moved {};
          if (::fstatat(dir.get(), aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && same_file(moved, id)) {
            removed = ::unlinkat(dir.get(), aside.c_str(), 0) == 0;
          } else {
            put_back(dir.get(), aside);
          }
        }
      }
    }
    if (!removed) {
      const struct timespec long_ago[2] = {{1, 0}, {1, 0}};
      (void)::futimens(file.get(), long_ago);
    }
  }
};

namespace {

// What a contender saw of the kernel lock of a stale lock's steps.
struct Contention {
  struct stat file {};
  bool seen = false;
  Clock::time_point since{};

  // 0: the step runs under the file's kernel lock; 1: under the directory's,
  // that of the file being held by a process stopped in its step; 2: under
  // none, that one being held too.
  int level(const struct stat& judged) const {
    if (!seen || !same_file_untouched(file, judged)) return 0;
    const auto waited = Clock::now() - since;
    return waited >= 2 * kBreakAfter ? 2 : waited >= kBreakAfter ? 1 : 0;
  }
  void busy(const struct stat& judged) {
    if (seen && same_file_untouched(file, judged)) return;
    file = judged;
    seen = true;
    since = Clock::now();
  }
};

struct TakeOver {
  enum Next { Acquired, Retry, Wait } next;
  std::unique_ptr<DeviceLock::Holder> holder;  // when Acquired
};

// The take-over without an exchange of names, on file systems that cannot:
// the stale lock is moved out of the name, looked at, and removed only when
// it is still stale; anything else is put back.
TakeOver::Next move_aside_stale(int dirfd) {
  const std::string aside = private_name(kLockTemp);
  if (::renameat(dirfd, kLockName, dirfd, aside.c_str()) != 0)
    return errno == ENOENT ? TakeOver::Retry : TakeOver::Wait;
  struct stat moved {};
  if (::fstatat(dirfd, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 || is_stale(moved)) {
    (void)::unlinkat(dirfd, aside.c_str(), 0);
    call(g_hooks.stale_removed);
    return TakeOver::Retry;
  }
  put_back(dirfd, aside);
  return TakeOver::Wait;
}

// Takes over the stale lock `judged`. Under the kernel lock of its step (see
// kStepBound), the file under the name must still be the one judged and
// still stale. Then this contender's own new lock file, made under a private
// name, is exchanged with it in one rename: the name is never empty, so no
// other process can create the lock meanwhile, and what came out is looked
// at afterwards. A stale file is removed and the contender holds the lock;
// a lock in use (its holder woke and refreshed it, or a shell outside this
// library replaced it) is exchanged back.
TakeOver take_over_stale(Fd& dirfd, const struct stat& judged, Contention& contention) {
  call(g_hooks.before_stale_removal);
  const int dir = dirfd.get();
  const auto asked = boot_now();
  const int level = contention.level(judged);
  Fd judged_file;
  std::optional<Unflock> unlock;
  if (level < 2) {
    int step_fd = dir;
    if (level == 0) {
      judged_file = Fd(::openat(dir, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      struct stat st {};
      if (!judged_file) {
        if (errno == ENOENT) return {TakeOver::Retry, nullptr};
      } else if (::fstat(judged_file.get(), &st) != 0 || !same_file_untouched(st, judged)) {
        return {TakeOver::Wait, nullptr};  // no longer the file judged
      } else {
        step_fd = judged_file.get();
      }
    }
    switch (try_flock(step_fd)) {
      case Flock::Busy:
        contention.busy(judged);
        return {TakeOver::Wait, nullptr};
      case Flock::Held:
        unlock.emplace(step_fd);
        break;
      case Flock::Unsupported:
        break;
    }
  }

  struct stat now {};
  if (::fstatat(dir, kLockName, &now, AT_SYMLINK_NOFOLLOW) != 0)
    return {errno == ENOENT ? TakeOver::Retry : TakeOver::Wait, nullptr};
  if (!same_file_untouched(now, judged) || !is_stale(now)) return {TakeOver::Wait, nullptr};

  const auto since = boot_now();
  const std::string mine = private_name(kLockTemp);
  Fd file(::openat(dir, mine.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return {TakeOver::Wait, nullptr};
  (void)write_pid(file.get());
  struct stat id {};
  (void)::fstat(file.get(), &id);
  auto drop_mine = [&] {
    struct stat st {};
    if (::fstatat(dir, mine.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, id))
      (void)::unlinkat(dir, mine.c_str(), 0);
  };
  // Stopped for long since it asked for its step: another contender may be
  // inside by now.
  if (boot_now() - asked >= kStepBound) {
    drop_mine();
    return {TakeOver::Wait, nullptr};
  }
  if (::renameat2(dir, mine.c_str(), dir, kLockName, RENAME_EXCHANGE) != 0) {
    const int err = errno;
    if (err == ENOENT && rename_no_replace(dir, mine, kLockName)) {
      // The stale file went meanwhile, by another hand: this one fills the
      // empty name as any creation would.
      return {TakeOver::Acquired,
              std::make_unique<DeviceLock::Holder>(std::move(dirfd), std::move(file), id, since)};
    }
    drop_mine();
    if (err == EINVAL || err == ENOSYS) return {move_aside_stale(dir), nullptr};
    return {err == ENOENT ? TakeOver::Retry : TakeOver::Wait, nullptr};
  }
  struct stat out {};
  if (::fstatat(dir, mine.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0 || is_stale(out)) {
    (void)::unlinkat(dir, mine.c_str(), 0);
    call(g_hooks.stale_removed);
    // Unless this process was stopped right after the exchange for so long
    // that its own file went stale and was taken over in turn.
    struct stat held {};
    if (::fstatat(dir, kLockName, &held, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(held, id))
      return {TakeOver::Wait, nullptr};
    return {TakeOver::Acquired,
            std::make_unique<DeviceLock::Holder>(std::move(dirfd), std::move(file), id, since)};
  }
  if (::renameat2(dir, mine.c_str(), dir, kLockName, RENAME_EXCHANGE) == 0) {
    drop_mine();
  } else {
    put_back(dir, mine);
  }
  return {TakeOver::Wait, nullptr};
}

DeviceLock hold(const fs::path& path, std::unique_ptr<DeviceLock::Holder> holder) {
  holder->start_heartbeat();
  sweep_leftovers(holder->dir.get());
  call(g_hooks.acquired);
  return DeviceLock(path, std::move(holder));
}

// Writes the new marker under a private name, then renames it over the
// marker: a reader sees the old number or the new one, never an empty or
// partly written file, whenever this process dies. The rename replaces a
// planted link itself and writes nothing through it. Under a lock, the
// rename is made only while the lock is still held.
bool raise_marker(int dirfd, const DeviceLock* lock) {
  const std::int64_t now = now_ms();
  const auto bumped = static_cast<std::int64_t>(static_cast<std::uint64_t>(read_marker_at(dirfd)) + 1u);
  const std::int64_t value = now > bumped ? now : bumped;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temp = private_name(kMarkerTemp);
    Fd fd(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool ok = write_all(fd.get(), std::to_string(value) + "\n") && fd.close() == 0 &&
                    (!lock || lock->still_held()) && ::renameat(dirfd, temp.c_str(), dirfd, kMarkerName) == 0;
    if (!ok) (void)::unlinkat(dirfd, temp.c_str(), 0);
    return ok;
  }
  return false;
}

}  // namespace

GCancellable* LockAccess::cancellable(const DeviceLock& lock) noexcept {
  return lock.holder_ ? lock.holder_->cancel.get() : nullptr;
}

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

bool DeviceLock::still_held() const noexcept { return held && holder_ && holder_->still_held(); }

base::Expected<DeviceLock, LockError> acquire_device_lock(const fs::path& dir, nanoseconds timeout) {
  if (auto ec = make_dirs(dir)) return base::unexpected(LockError{LockError::Io{ec.message()}});
  auto dirfd = open_private_dir(dir);
  if (!dirfd) return base::unexpected(LockError{LockError::Io{base::errno_text(dirfd.error())}});
  (void)::fchmod(dirfd->get(), 0700);

  const fs::path lock_path = dir / kLockName;
  const auto start = Clock::now();
  Contention contention;
  for (;;) {
    const auto since = boot_now();
    Fd fd(::openat(dirfd->get(), kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
      (void)write_pid(fd.get());
      struct stat st {};
      // The guard must know its file to release it; by name if need be.
      if (::fstat(fd.get(), &st) != 0) (void)::fstatat(dirfd->get(), kLockName, &st, AT_SYMLINK_NOFOLLOW);
      return hold(lock_path,
                  std::make_unique<DeviceLock::Holder>(std::move(*dirfd), std::move(fd), st, since));
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EEXIST) return base::unexpected(LockError{LockError::Io{base::errno_text(err)}});

    struct stat st {};
    // Left by a holder that died, or that was stopped or kept waiting past
    // its bound. When it cannot be removed, fall through to the time-out
    // check, or this loop would never end.
    if (::fstatat(dirfd->get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 && is_stale(st)) {
      auto taken = take_over_stale(*dirfd, st, contention);
      if (taken.next == TakeOver::Acquired) return hold(lock_path, std::move(taken.holder));
      if (taken.next == TakeOver::Retry) continue;
    }
    if (Clock::now() - start >= timeout) return base::unexpected(LockError{LockError::TimedOut{}});
    std::this_thread::sleep_for(LOCK_RETRY_DELAY);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.held) return;
  lock.held = false;
  auto holder = std::move(lock.holder_);
  if (!holder) return;
  holder->stop_heartbeat();
  holder->give_back();
}

std::int64_t read_signed_out_at(const fs::path& dir) {
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd) return 0;
  return read_marker_at(dirfd.get());
}

bool write_signed_out_at(const fs::path& dir) {
  (void)make_dirs(dir);
  auto dirfd = open_private_dir(dir);
  if (!dirfd) return false;
  return raise_marker(dirfd->get(), nullptr);
}

bool write_signed_out_at(const DeviceLock& lock) {
  if (!lock.held || !lock.holder_) return false;
  return raise_marker(lock.holder_->dir.get(), &lock);
}

void set_lock_hooks_for_testing(const LockHooks& hooks) { g_hooks = hooks; }

}  // namespace shared_signin
