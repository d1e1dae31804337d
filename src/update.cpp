#include "update.h"

#include "commands.h"
#include "process.h"

#include <base/base64.h>
#include <base/errno_text.h>
#include <base/fd.h>
#include <base/text.h>

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace tovak {
namespace {

using base::unexpected;

constexpr std::string_view kBadName = "bad installer name";
constexpr std::string_view kUnsupportedKind = "unsupported installer kind";
constexpr std::string_view kBadBase64 = "bad base64";
constexpr std::string_view kPoisoned = "state poisoned";
constexpr std::string_view kNoDownload = "no download in progress";
constexpr std::size_t kMaxNameBytes = 128;

UpdateResult fail(std::string_view text) { return unexpected(std::string(text)); }
UpdateResult fail_errno(int err) { return unexpected(base::system_error_text(err)); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  std::string_view tail = text.substr(text.size() - lower_suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (ascii_lower(tail[i]) != lower_suffix[i]) return false;
  }
  return true;
}

using base::Fd;

// openat(2), again when a signal interrupted it; AT_FDCWD opens by path alone.
int open_retrying(int dir_fd, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir_fd, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FileIdentity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The directory at `path`, opened without following a link, and only when it
// is the very directory `expected` names: an entry swapped in under the path
// is refused as a link is. Answers the open directory or an errno.
base::Expected<Fd, int> open_dir_as(const std::filesystem::path& path, FileIdentity expected) {
  Fd fd(open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    return unexpected((err == ELOOP || err == ENOTDIR) ? EACCES : err);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(errno);
  if (identity_of(st) != expected || st.st_uid != ::geteuid()) return unexpected(EACCES);
  return fd;
}

// The staging directory, made with its parents. Only a directory that this
// user owns and that is no symbolic link is used: anyone else able to place
// an entry there could otherwise redirect or read the installer we later run.
// Answers the open directory, or an errno.
base::Expected<Fd, int> open_staging_dir(const std::filesystem::path& dir) {
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return unexpected(ec.value());
  }
  bool existed = false;
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return unexpected(errno);
    existed = true;
  }
  struct stat before {};
  if (::lstat(dir.c_str(), &before) != 0) return unexpected(errno);
  if (!S_ISDIR(before.st_mode) || before.st_uid != ::geteuid()) return unexpected(EACCES);
  // The entry may have been swapped between lstat and open.
  auto opened = open_dir_as(dir, identity_of(before));
  if (!opened) return opened;
  if (existed && ::fchmod(opened->get(), 0700) != 0) return unexpected(errno);
  return opened;
}

// The staging directory that begin checked, opened again by its path. What
// stands under that path now is used only when it is that very directory: a
// link or another directory put in its place would steer the appends, and
// later the installer that is run, to files of someone else's choosing.
base::Expected<Fd, int> reopen_staging_dir(const Download& download) {
  return open_dir_as(download.path.parent_path(), download.directory);
}

// A staged file this process may empty, write or run: a regular file of this
// user's with no other name. A hard link planted under the installer's name
// would pass the truncation and the appends on to whatever other file it
// names, and anything but a regular file (a named pipe, for one) is no
// installer.
bool is_sole_own_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

// Opening with O_NONBLOCK never waits, whatever the entry turns out to be;
// only what is no regular file answers ENXIO then (a pipe that nobody reads,
// a socket).
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The staged file `name` in `dir`, created when missing or else emptied, and
// closed again. Nothing is opened before it has been looked at, and nothing
// emptied that did not pass the check. Answers the file's identity or an
// errno: ELOOP for a symbolic link, EACCES for any other entry that is no
// file of ours alone.
base::Expected<FileIdentity, int> make_staged_file(int dir, const char* name) {
  struct stat seen {};
  const bool existed = ::fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) == 0;
  if (!existed && errno != ENOENT) return unexpected(errno);
  if (existed && S_ISLNK(seen.st_mode)) return unexpected(ELOOP);
  if (existed && !is_sole_own_file(seen)) return unexpected(EACCES);

  Fd file(open_retrying(dir, name, O_WRONLY | O_CREAT | kOpenFlags, 0666));
  if (!file) return unexpected(errno == ENXIO ? EACCES : errno);
  // What was opened may have been put there after the look.
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return unexpected(errno);
  if (!is_sole_own_file(st) || (existed && identity_of(st) != identity_of(seen))) return unexpected(EACCES);
  int rc;
  do {
    rc = ::ftruncate(file.get(), 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return unexpected(errno);
  if (int err = file.close(); err != 0) return unexpected(err);
  return identity_of(st);
}

struct StagedFile {
  Fd fd;
  struct stat st {};
};

// The staged file that begin made, opened with `flags` in `dir`, the
// staging directory begin checked. A file put under its name since then is
// not ours to write or run: another file answers ENOENT, as if ours were
// gone, and a symbolic link ELOOP. The caller decides what another name of
// our own file means.
base::Expected<StagedFile, int> open_staged(int dir, const Download& download, int flags) {
  const std::string name = download.path.filename().native();
  struct stat seen {};
  if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return unexpected(errno);
  if (S_ISLNK(seen.st_mode)) return unexpected(ELOOP);
  if (identity_of(seen) != download.file) return unexpected(ENOENT);
  StagedFile staged{Fd(open_retrying(dir, name.c_str(), flags | kOpenFlags)), {}};
  if (!staged.fd) return unexpected(errno == ENXIO ? ENOENT : errno);
  if (::fstat(staged.fd.get(), &staged.st) != 0) return unexpected(errno);
  if (identity_of(staged.st) != download.file) return unexpected(ENOENT);
  return staged;
}

}  // namespace

base::Expected<std::string, std::string> installer_name(std::string_view filename) {
  std::size_t cut = filename.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
  std::string name;
  name.reserve(last.size());
  for (char c : last) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_';
    if (keep) name.push_back(c);
  }
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return unexpected(std::string(kBadName));
  std::size_t end = name.find_last_not_of('.') + 1;
  name = name.substr(first, end - first);
  if (name.empty() || name.size() > kMaxNameBytes) return unexpected(std::string(kBadName));
  return name;
}

std::optional<InstallerKind> installer_kind(std::string_view name) {
  if (ends_with_ignoring_case(name, ".exe")) return InstallerKind::Exe;
  if (ends_with_ignoring_case(name, ".msi")) return InstallerKind::Msi;
  if (ends_with_ignoring_case(name, ".appimage")) return InstallerKind::AppImage;
  if (ends_with_ignoring_case(name, ".deb")) return InstallerKind::Deb;
  return std::nullopt;
}

base::Expected<std::string, std::string> decode_base64(std::string_view data) {
  auto bytes = base::decode_base64(data, base::Base64Rules::Stream);
  if (!bytes) return unexpected(std::string(kBadBase64));
  return std::move(*bytes);
}

std::int32_t percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  double share = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  if (share > 100.0) share = 100.0;
  return static_cast<std::int32_t>(share);
}

std::filesystem::path staging_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = tmp != nullptr ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
  return base / "tovak-update";
}

std::string path_text(const std::filesystem::path& path) { return base::to_valid_utf8(path.native()); }

nlohmann::ordered_json progress_payload(const UpdateProgress& progress) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["received"] = progress.received;
  payload["total"] = progress.total;
  payload["percent"] = progress.percent;
  return payload;
}

UpdateResult update_begin(UpdateSlot& slot, std::string_view filename, std::optional<std::uint64_t> total) {
  auto name = installer_name(filename);
  if (!name) return fail(name.error());
  if (!installer_kind(*name)) return fail(kUnsupportedKind);

  std::filesystem::path dir = staging_dir();
  auto opened = open_staging_dir(dir);
  if (!opened) return fail_errno(opened.error());
  Fd dir_fd = std::move(*opened);

  // Never through a symbolic link: the name is the page's choice.
  auto made = make_staged_file(dir_fd.get(), name->c_str());
  if (!made) return fail_errno(made.error());
  struct stat dir_st {};
  if (::fstat(dir_fd.get(), &dir_st) != 0) return fail_errno(errno);

  std::filesystem::path staged = dir / *name;
  {
    UpdateSlot::Guard guard(slot);
    if (guard.broken()) return fail(kPoisoned);
    guard.download() = Download{staged, total.value_or(0), 0, identity_of(dir_st), *made};
  }
  return nlohmann::json(path_text(staged));
}

UpdateResult update_chunk(UpdateSlot& slot, std::string_view data,
                          const std::function<void(const UpdateProgress&)>& send_progress) {
  auto bytes = decode_base64(data);
  if (!bytes) return fail(bytes.error());

  UpdateProgress progress;
  {
    UpdateSlot::Guard guard(slot);
    if (guard.broken()) return fail(kPoisoned);
    auto& download = guard.download();
    if (!download) return fail(kNoDownload);

    auto opened = reopen_staging_dir(*download);
    if (!opened) return fail_errno(opened.error());
    Fd dir = std::move(*opened);
    // Only into the file that begin made, and only while it has no other name.
    auto opened_file = open_staged(dir.get(), *download, O_WRONLY | O_APPEND);
    if (!opened_file) return fail_errno(opened_file.error());
    if (!is_sole_own_file(opened_file->st)) return fail_errno(EACCES);
    Fd file = std::move(opened_file->fd);
    const char* p = bytes->data();
    std::size_t left = bytes->size();
    while (left > 0) {
      ssize_t written = ::write(file.get(), p, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return fail_errno(errno);
      }
      p += written;
      left -= static_cast<std::size_t>(written);
    }
    if (int err = file.close(); err != 0) return fail_errno(err);

    download->received += bytes->size();
    progress.received = download->received;
    progress.total = download->total;
    progress.percent = percent(download->received, download->total);
  }
  send_progress(progress);
  return nlohmann::json(progress.received);
}

UpdateResult update_install(UpdateSlot& slot, const std::function<void()>& schedule_exit) {
  Download download;
  {
    UpdateSlot::Guard guard(slot);
    if (guard.broken()) return fail(kPoisoned);
    if (!guard.download()) return fail(kNoDownload);
    download = *guard.download();
  }

  // The size that counts is the staged file's, not that of whatever now
  // stands at its path; and what is started is that very file, through the
  // descriptor that was checked.
  std::optional<StagedFile> staged;
  if (auto opened = reopen_staging_dir(download)) {
    Fd dir = std::move(*opened);
    // A reference to the file, not an opening: running it needs no read access.
    if (auto file = open_staged(dir.get(), download, O_PATH)) staged = std::move(*file);
  }
  if (!staged || staged->st.st_size == 0 ||
      static_cast<std::uint64_t>(staged->st.st_size) != download.received) {
    return fail("incomplete download");
  }
  if (download.total != 0 && download.total != download.received) return fail("size mismatch");

  const std::string path = download.path.native();
  const std::string file_name = download.path.filename().native();
  // Not waited for: the installer outlives this process.
  base::Expected<void, int> child = base::unexpected(0);
  if (!is_sole_own_file(staged->st)) {
    // Another name for the installer is someone else's way to it.
    child = base::unexpected(EACCES);
  } else if (ends_with_ignoring_case(file_name, ".exe") || ends_with_ignoring_case(file_name, ".msi")) {
    child = start_unwaited_file(staged->fd.get(), {path, "/S", "/UPDATE", "/R"}, Output::Discard);
  } else if (ends_with_ignoring_case(file_name, ".appimage")) {
    // fchmod takes no O_PATH descriptor; its entry under /proc does.
    (void)::chmod(open_file_path(staged->fd.get()).c_str(), 0755);
    child = start_unwaited_file(staged->fd.get(), {path}, Output::Discard);
  } else {
    // The package is handed over by its path, which xdg-open and whatever
    // it starts resolve again later: the last moment this side can check
    // that the path still names the checked file is just before the start.
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) {
      child = base::unexpected(errno);
    } else if (identity_of(now) != identity_of(staged->st) || !is_sole_own_file(now)) {
      child = base::unexpected(ENOENT);
    } else {
      child = start_unwaited_process({"xdg-open", path}, Output::Discard, Lookup::Path);
    }
  }
  if (!child) return fail("Failed to start installer: " + base::system_error_text(child.error()));

  schedule_exit();
  return nlohmann::json(path_text(download.path));
}

namespace {

struct ExitTimer {
  std::function<bool()> request_exit;
  std::function<void()> forced_exit;
};

}  // namespace

void start_exit_timer(std::chrono::milliseconds delay, std::function<bool()> request_exit,
                      std::function<void()> forced_exit) {
  // The timer fires once, on the thread that runs the default main context;
  // the timer owns its closure and the destroy-notify frees it.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) noexcept -> gboolean {
        auto& timer = *static_cast<ExitTimer*>(data);
        try {
          if (!timer.request_exit()) timer.forced_exit();
        } catch (...) {
          timer.forced_exit();
        }
        return G_SOURCE_REMOVE;
      },
      new ExitTimer{std::move(request_exit), std::move(forced_exit)},
      [](gpointer data) noexcept { delete static_cast<ExitTimer*>(data); });
}

CommandResult tovak_update_begin(UpdateSlot& slot, const std::string& filename,
                                 std::optional<std::uint64_t> total) {
  return update_begin(slot, filename, total);
}

CommandResult tovak_update_chunk(const webview_app::AppHandle& app, UpdateSlot& slot, std::string_view data) {
  return update_chunk(slot, data, [&app](const UpdateProgress& progress) {
    // A listener that cannot be reached does not fail the chunk.
    (void)app.emit(kUpdateProgressEvent, progress_payload(progress));
  });
}

CommandResult tovak_update_install(const webview_app::AppHandle& app, UpdateSlot& slot) {
  return update_install(slot, [&app] {
    start_exit_timer(
        kExitDelay, [app] { return app.exit(0).has_value(); }, [app] { app.cleanup_and_exit(0); });
  });
}

}  // namespace tovak
