#include "process.h"

#include <base/glib_ptr.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace tovak {

namespace {

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  // 0 on success, otherwise an errno value.
  int discard_output() {
    if (!ok_) return ENOMEM;
    if (int rc = posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0))
      return rc;
    return posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
  }
  // 0 on success, otherwise an errno value. A descriptor duplicated onto
  // itself loses its close-on-exec flag in the child only.
  int keep_open(int fd) {
    if (!ok_) return ENOMEM;
    return posix_spawn_file_actions_adddup2(&actions_, fd, fd);
  }
  const posix_spawn_file_actions_t* get() const { return ok_ ? &actions_ : nullptr; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Whatever the GUI process changed in its own signal state does not leak
// into the child.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return ok_ ? &attr_ : nullptr; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// The watch has collected the status by the time this runs; nobody wants it.
void on_unwaited_child_ended(GPid, gint, gpointer) noexcept {}

// A child watch waits for this one pid only, never for any child, so the
// children that the shell does wait for keep their exit statuses. Attaching
// to the default context, which the GUI's main loop runs, is thread-safe, so
// a task on a worker thread may start such a child too.
void reap_from_main_loop(pid_t pid) {
  auto source = base::GRefPtr<GSource>::adopt(g_child_watch_source_new(pid));
  g_source_set_callback(source.get(), G_SOURCE_FUNC(on_unwaited_child_ended), nullptr, nullptr);
  g_source_attach(source.get(), nullptr);
}

// Starts `program` with `args`, found through PATH when `lookup` says so,
// with `keep` (when not -1) left open across the exec.
base::Expected<pid_t, int> spawn(const char* program, const std::vector<std::string>& args, Output output,
                                 Lookup lookup, int keep) {
  if (args.empty()) return base::unexpected(EINVAL);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnFileActions actions;
  if (output == Output::Discard) {
    if (int rc = actions.discard_output()) return base::unexpected(rc);
  }
  if (keep >= 0) {
    if (int rc = actions.keep_open(keep)) return base::unexpected(rc);
  }
  SpawnAttributes attributes;
  pid_t pid = 0;
  const int rc = lookup == Lookup::Path
                     ? ::posix_spawnp(&pid, program, actions.get(), attributes.get(), argv.data(), environ)
                     : ::posix_spawn(&pid, program, actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) return base::unexpected(rc);
  return pid;
}

}  // namespace

base::Expected<pid_t, int> start_process(const std::vector<std::string>& args, Output output, Lookup lookup) {
  if (args.empty()) return base::unexpected(EINVAL);
  return spawn(args[0].c_str(), args, output, lookup, -1);
}

std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::nullopt;
  }
}

base::Expected<void, int> start_unwaited_process(const std::vector<std::string>& args, Output output,
                                                 Lookup lookup) {
  auto pid = start_process(args, output, lookup);
  if (!pid) return base::unexpected(pid.error());
  reap_from_main_loop(*pid);
  return {};
}

std::string open_file_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

base::Expected<void, int> start_unwaited_file(int file, const std::vector<std::string>& args, Output output) {
  // Nothing renamed or swapped in after the caller opened the file can be
  // run in its place. The child resolves the name among its own
  // descriptors, copies of ours.
  const std::string program = open_file_path(file);
  auto pid = spawn(program.c_str(), args, output, Lookup::Exact, file);
  if (!pid) return base::unexpected(pid.error());
  reap_from_main_loop(*pid);
  return {};
}

}  // namespace tovak
