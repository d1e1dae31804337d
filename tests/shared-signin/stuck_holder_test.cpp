// Stuck holders of the device lock, between real processes: the program's
// own sign-out mode stopped (SIGSTOP, made by strace at the return of one
// system call) inside the take-over of a stale lock or right after taking the
// lock, a holder kept waiting by a keyring prompt that nobody answers or by a
// stopped keyring daemon, and a release that meets a take-over halfway. Each
// case asserts how long the other shells are kept out. Run under with-keyring
// (the prompt case under with-display as well), each case as a CTest entry of
// its own.
#include "shared-signin/device.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using signin_test::Process;

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// `argv` under strace, which stops it with SIGSTOP at the return of the
// `when`-th call (per thread) of the system calls in `calls` that match
// `filter` (strace options, such as -P PATH).
std::vector<std::string> stopped_at(const std::string& calls, int when, const std::vector<std::string>& argv,
                                    const std::vector<std::string>& filter = {}) {
  std::vector<std::string> out = {"strace", "-f", "-qq", "-o", "/dev/null"};
  out.insert(out.end(), filter.begin(), filter.end());
  // The leak checker cannot work under a tracer and would fail the exit.
  out.insert(out.end(), {"-e", "trace=" + calls, "-e",
                         "inject=" + calls + ":signal=SIGSTOP:when=" + std::to_string(when), "--", "env",
                         "ASAN_OPTIONS=detect_leaks=0"});
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// The program that strace started, once it is there.
pid_t tracee(const Process& strace) {
  const std::string children =
      "/proc/" + std::to_string(strace.pid()) + "/task/" + std::to_string(strace.pid()) + "/children";
  for (int i = 0; i < 500; ++i) {
    const int pid = std::atoi(signin_test::read_file(children).c_str());
    if (pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// Lets the traced program go on until it ends: strace stops it again at
// the first call of each of the other system calls it was told of.
std::optional<int> go_on(Process& strace, pid_t pid, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    ::kill(pid, SIGCONT);
    if (auto code = strace.wait(200ms)) return code;
    if (Clock::now() >= until) return std::nullopt;
  }
}

// Lets a stopped process go on when the case ends early.
struct Resume {
  pid_t pid;
  ~Resume() {
    if (pid > 0) ::kill(pid, SIGCONT);
  }
};

// Ends the program that strace started, while it is still strace's child,
// when the case ends early; strace itself goes with its Process.
struct EndTracee {
  const Process& strace;
  pid_t pid;
  ~EndTracee() {
    const std::string stat = signin_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (pid <= 0 || close == std::string::npos) return;
    const pid_t parent = std::atoi(stat.c_str() + close + 4);  // after ") S "
    if (parent == strace.pid()) ::kill(pid, SIGKILL);
  }
};

// The age of a file's modification time on the wall clock; nothing when it is missing.
std::optional<std::chrono::milliseconds> age(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) -
      std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

bool wait_for(const std::function<bool()>& done, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class StuckHolder : public ::testing::Test {
 protected:
  // No clearing afterwards: a keyring left locked would prompt again. Every
  // case has a keyring of its own.
  void SetUp() override { signin_test::clear_keyring(); }

  // One run of the sign-out mode, the way another shell's user would.
  struct Attempt {
    Clock::time_point end;
    bool ok = false;
  };
  static Attempt sign_out() {
    const auto r = signin_test::run_command({TOVAK_SHELL_BINARY, "--tovak-signout"});
    return {Clock::now(), r.exit_code == 0};
  }

  // Signs out again and again from `since` until `until` (or the first
  // success, if `first` is set), and answers the longest stretch in which
  // every run was refused as busy, counted from `since` or a success.
  static Clock::duration kept_out(Clock::time_point since, Clock::time_point until, bool first) {
    Clock::time_point free_at = since;
    Clock::duration longest{};
    while (Clock::now() < until) {
      const auto a = sign_out();
      if (a.end - free_at > longest) longest = a.end - free_at;
      if (a.ok) {
        free_at = a.end;
        if (first) break;
      }
    }
    return longest;
  }

  // After a stuck one went on and ended, nothing of it is left: the next
  // sign-out gets the lock at once and leaves no lock file.
  void expect_nothing_left() {
    const auto start = Clock::now();
    const auto r = signin_test::run_command({TOVAK_SHELL_BINARY, "--tovak-signout"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LT(Clock::now() - start, shared_signin::LOCK_TIMEOUT) << "it waited for a lock nobody holds";
    EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
  }

  signin_test::TempDir tmp_;
  const fs::path dir_ = tmp_.path() / "signin";
  signin_test::ScopedEnv env_{"TOVAK_SIGNIN_DIR", dir_.c_str()};
};

// A sign-out stopped right after it took the lock that serialises the
// take-over of a stale lock (its first flock). Another shell of this
// library gets the lock within seconds all the same.
TEST_F(StuckHolder, StoppedInsideTheTakeOver) {
  ASSERT_NO_FATAL_FAILURE(signin_test::plant_stale_lock(dir_));
  Process stuck(stopped_at("flock", 1, {TOVAK_SHELL_BINARY, "--tovak-signout"}));
  const pid_t pid = tracee(stuck);
  EndTracee end{stuck, pid};
  ASSERT_TRUE(signin_test::wait_stopped(pid, 10s));
  const auto since = Clock::now();
  const auto kept = kept_out(since, since + 20s, /*first=*/true);
  EXPECT_LE(kept, 10s) << "the others were kept out for " << secs(kept) << " s";

  const auto code = go_on(stuck, pid, 10s);
  ASSERT_TRUE(code) << "the stopped sign-out never ended";
  EXPECT_TRUE(*code == 0 || *code == 2) << *code;
  expect_nothing_left();
}

// A sign-out stopped just after the rename that took the stale lock out of
// the name (its first rename). What it left under the name is a lock nobody
// refreshes: the others get in once that is stale, and after it went on and
// ended, no lock of it is left behind.
TEST_F(StuckHolder, StoppedRightAfterTheTakeOversRename) {
  ASSERT_NO_FATAL_FAILURE(signin_test::plant_stale_lock(dir_));
  Process stuck(stopped_at("renameat,renameat2", 1, {TOVAK_SHELL_BINARY, "--tovak-signout"}));
  const pid_t pid = tracee(stuck);
  EndTracee end{stuck, pid};
  ASSERT_TRUE(signin_test::wait_stopped(pid, 10s));
  const auto since = Clock::now();
  const auto kept = kept_out(since, since + 40s, /*first=*/false);
  // A lock left under the name goes stale after STALE_LOCK_AGE.
  EXPECT_LE(kept, 30s) << "the others were kept out for " << secs(kept) << " s";

  const auto code = go_on(stuck, pid, 10s);
  ASSERT_TRUE(code) << "the stopped sign-out never ended";
  EXPECT_TRUE(*code == 0 || *code == 2) << *code;
  expect_nothing_left();
}

// A sign-out stopped right after it created the lock file (the second
// openat in the sign-in directory, after the directory itself), for longer
// than the stale age: another shell takes the lock over. When the stopped one
// goes on, it has lost the lock, so it deletes nothing, raises no marker and
// answers busy.
TEST_F(StuckHolder, HolderThatLostItsLockWritesNothing) {
  ASSERT_TRUE(signin_test::store_record("stuck-user", "stuck-refresh-token"));
  fs::create_directories(dir_);
  Process stuck(stopped_at("openat", 2, {TOVAK_SHELL_BINARY, "--tovak-signout"}, {"-P", dir_.string()}));
  const pid_t pid = tracee(stuck);
  EndTracee end{stuck, pid};
  ASSERT_TRUE(signin_test::wait_stopped(pid, 10s));
  ASSERT_TRUE(fs::exists(dir_ / "device.lock")) << "stopped before it took the lock";
  ASSERT_TRUE(wait_for([&] { return age(dir_ / "device.lock").value_or(0ms) > 20500ms; }, 30s));

  // Takes the stale lock over and holds it for 8 s.
  Process other({LOCK_HELPER, dir_.string(), "1", "8000", "0", "5000"});
  ASSERT_TRUE(wait_for(
      [&] { return signin_test::read_file(dir_ / "device.lock") == std::to_string(other.pid()) + "\n"; }, 5s))
      << "the stale lock was not taken over";
  const auto code = go_on(stuck, pid, 20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 2);
  EXPECT_EQ(stuck.err(), "shared sign-in: sign-out failed (busy)\n");
  EXPECT_EQ(signin_test::keyring_items(), 1) << "the record was deleted without the lock";
  EXPECT_FALSE(fs::exists(dir_ / "signed-out-at")) << "the marker was raised without the lock";
  EXPECT_EQ(other.wait(15s), std::optional<int>(0)) << "3: two holders at once";
}

// A holder stopped long enough for its lock to go stale, whose lock a
// contender takes out of the name and is stopped with (its first rename).
// The holder goes on and releases meanwhile; when the contender goes on, the
// next one gets the lock at once, not once a lock nobody holds goes stale.
TEST_F(StuckHolder, ReleaseWhileATakeOverHasTheFileAside) {
  Process holder({LOCK_HELPER, dir_.string(), "1", "24000"});
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir_ / "device.lock"); }, 5s));
  ::kill(holder.pid(), SIGSTOP);
  Resume resume_holder{holder.pid()};
  ASSERT_TRUE(wait_for([&] { return age(dir_ / "device.lock").value_or(0ms) > 20500ms; }, 30s));

  Process taker(stopped_at("renameat,renameat2", 1, {LOCK_HELPER, dir_.string(), "1", "0", "0", "30000"}));
  const pid_t taker_pid = tracee(taker);
  EndTracee end_taker{taker, taker_pid};
  ASSERT_TRUE(signin_test::wait_stopped(taker_pid, 10s));
  ::kill(holder.pid(), SIGCONT);
  EXPECT_EQ(holder.wait(15s), std::optional<int>(0));

  ::kill(taker_pid, SIGCONT);
  const auto since = Clock::now();
  Process next({LOCK_HELPER, dir_.string(), "1", "0", "0", "30000"});
  EXPECT_EQ(next.wait(35s), std::optional<int>(0));
  const auto kept = Clock::now() - since;
  EXPECT_LE(kept, 5s) << "the next contender was kept out for " << secs(kept) << " s";
  EXPECT_EQ(go_on(taker, taker_pid, 35s), std::optional<int>(0));
}

// A sign-out whose keyring read does not come back, while another shell of
// this library wants the lock: `keep_waiting` makes the read hang, `after`
// checks what the case adds.
void holder_stuck_in_the_keyring(const fs::path& dir, const std::function<void()>& keep_waiting,
                                 const std::function<void()>& after) {
  ASSERT_TRUE(signin_test::store_record("waiting-user", "waiting-refresh-token"));
  keep_waiting();
  Process holder({TOVAK_SHELL_BINARY, "--tovak-signout"});
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "device.lock"); }, 10s));
  const auto since = Clock::now();
  Process other({LOCK_HELPER, dir.string(), "1", "0", "0", "75000"});
  const auto code = other.wait(80s);
  const auto kept = Clock::now() - since;
  EXPECT_EQ(code, std::optional<int>(0)) << "4: not had within 75 s";
  EXPECT_LE(kept, 60s) << "the others were kept out for " << secs(kept) << " s";

  const auto answer = holder.wait(40s);
  ASSERT_TRUE(answer) << "the holder never ended";
  EXPECT_EQ(*answer, 2);
  EXPECT_FALSE(fs::exists(dir / "signed-out-at")) << "the marker was raised";
  after();
}

// The keyring is locked and its unlock prompt (gcr-prompter on the test's
// display) is never answered. Runs under with-display and with-keyring.
TEST_F(StuckHolder, WaitingOnAnUnansweredPrompt) {
  const char* root = std::getenv("WITH_KEYRING_ROOT");
  ASSERT_TRUE(root && std::getenv("DISPLAY")) << "run under with-display and with-keyring";
  // Lets the private bus start the system prompter, on the display.
  fs::copy_file("/usr/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service",
                fs::path(root) / "services" / "org.gnome.keyring.SystemPrompter.service",
                fs::copy_options::overwrite_existing);
  holder_stuck_in_the_keyring(
      dir_,
      [] {
        const auto r = signin_test::run_command(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
             "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
             "['/org/freedesktop/secrets/collection/login']"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
      },
      [] {});
}

// The keyring daemon is stopped: every call waits for D-Bus to give up.
TEST_F(StuckHolder, WaitingOnAStoppedKeyringDaemon) {
  const char* pid_text = std::getenv("WITH_KEYRING_DAEMON_PID");
  ASSERT_TRUE(pid_text) << "run under with-keyring";
  const pid_t daemon = std::atoi(pid_text);
  Resume resume{daemon};
  holder_stuck_in_the_keyring(
      dir_, [&] { ASSERT_EQ(::kill(daemon, SIGSTOP), 0); },
      [&] {
        ::kill(daemon, SIGCONT);
        EXPECT_EQ(signin_test::keyring_items(), 1) << "the record was deleted";
      });
}

}  // namespace
