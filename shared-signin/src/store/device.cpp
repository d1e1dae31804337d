#include "signin/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "signin/locale.h"

namespace signin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "device.lock";
constexpr const char* kMarkerName = "signed-out-at";

class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_;
};

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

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
  struct stat st{};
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

DeviceLock::FileId file_id(const struct stat& st) {
  return {st.st_dev, st.st_ino,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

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
  struct timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path(std::move(other.path)), held(other.held), id_(other.id_) {
  other.held = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    path = std::move(other.path);
    held = other.held;
    id_ = other.id_;
    other.held = false;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

base::Expected<DeviceLock, LockError> acquire_device_lock(const fs::path& dir, std::chrono::nanoseconds timeout) {
  if (auto ec = make_dirs(dir)) return base::unexpected(LockError{LockError::Io{ec.message()}});
  auto dirfd = open_private_dir(dir);
  if (!dirfd) return base::unexpected(LockError{LockError::Io{errno_text(dirfd.error())}});
  (void)::fchmod(dirfd->get(), 0700);

  const fs::path lock_path = dir / kLockName;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    Fd fd(::openat(dirfd->get(), kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
      (void)write_all(fd.get(), std::to_string(::getpid()) + "\n");
      struct stat st{};
      // The guard must know its file to release it; by name if need be.
      if (::fstat(fd.get(), &st) != 0) (void)::fstatat(dirfd->get(), kLockName, &st, AT_SYMLINK_NOFOLLOW);
      return DeviceLock(lock_path, file_id(st));
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EEXIST) return base::unexpected(LockError{LockError::Io{errno_text(err)}});

    struct stat st{};
    struct timespec now{};
    if (::fstatat(dirfd->get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::clock_gettime(CLOCK_REALTIME, &now) == 0) {
      const auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
      const auto wall = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
      if (mtime <= wall && wall - mtime > STALE_LOCK_AGE) {
        // Left by a holder that died. When it cannot be removed, fall
        // through to the time-out check, or this loop would never end.
        if (::unlinkat(dirfd->get(), kLockName, 0) == 0 || errno == ENOENT) continue;
      }
    }
    if (std::chrono::steady_clock::now() - start >= timeout) return base::unexpected(LockError{LockError::TimedOut{}});
    std::this_thread::sleep_for(LOCK_RETRY_DELAY);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.held) return;
  lock.held = false;
  // A holder that kept the lock past STALE_LOCK_AGE may have lost it to a
  // contender; removing the file then would let a third process in while the
  // contender still works. Only the file this guard created is removed.
  struct stat st{};
  if (::lstat(lock.path.c_str(), &st) == 0 && file_id(st) == lock.id_) {
    (void)::unlink(lock.path.c_str());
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
  const auto bumped = static_cast<std::int64_t>(static_cast<std::uint64_t>(read_marker_at(dirfd->get())) + 1u);
  const std::int64_t value = now > bumped ? now : bumped;
  Fd fd(::openat(dirfd->get(), kMarkerName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return;
  (void)write_all(fd.get(), std::to_string(value) + "\n");
}

}  // namespace signin
