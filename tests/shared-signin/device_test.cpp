/*
 * Exercises the sign-in switch, the choice of directory, the clock, the device lock and the
 * signed-out marker against real files. Lock and marker live in one directory as device.lock and
 * signed-out-at. A holder acquires the lock, may raise the marker while its own file is still
 * under the name, and then releases it, which removes the file only if it is still its own. Tests
 * bring about stale or replaced locks by backdating, renaming or swapping files, which avoids long
 * waits. Two tests depend on the user they run as and skip themselves otherwise.
 */
#include "shared-signin/device.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using signin_test::read_file;
using signin_test::ScopedEnv;
using signin_test::TempDir;
using signin_test::write_file;
namespace fs = std::filesystem;

// Only a lone "0" turns the feature off, after white space is trimmed, Unicode spaces included.
// Words such as "false" and "off" leave it on, and so does an empty value.
TEST(SharedSigninEnabled, IsOffOnlyForZero) {
  struct Case {
    const char* value;  // null: unset
    bool on;
  };
  // The literals with Unicode spaces are split because a hex escape swallows every hex digit that
  // follows: "\x80" and "0" in one literal would read as the single escape "\x800".
  const Case cases[] = {
      {nullptr, true},
      {"0", false},
      {" 0 ", false},
      {"\t0\n", false},
      {"\xE3\x80\x80"
       "0\xE2\x80\x83",
       false},  // ideographic space, em space
      {"0 1", true},
      {"", true},
      {"00", true},
      {"false", true},
      {"off", true},
      {"1", true},
      {"0\xFF", true},  // not valid UTF-8
  };
  for (const auto& c : cases) {
    ScopedEnv env("TOVAK_SHARED_SIGNIN", c.value);
    EXPECT_EQ(shared_signin::shared_signin_enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
}

// The low half of 64-bit FNV-1a, computed the long way.
std::string home_hash(const std::string& home) {
  // With an empty home the loop does not run, and the low half of this start value comes out:
  // 84222325, the suffix expected below when HOME is unusable.
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Bytes are taken as unsigned so that one above 0x7F is not sign-extended into the upper bits of
  // the hash.
  for (unsigned char c : home) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char buf[16];
  // Padding to eight digits keeps leading zeros, so the directory name has the same length for
  // every home.
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(h & 0xffffffffu));
  return buf;
}

TEST(SigninDir, FollowsTheEnvironment) {
  struct Case {
    const char* name;
    const char* signin_dir;
    const char* runtime;
    const char* tmpdir;
    const char* home;
    std::string expected;
  };
  const std::string h = home_hash("/home/user");
  // The explicit directory is used as it stands; the others get a suffix made from HOME. An empty
  // explicit or runtime value counts as unset, but an empty TMPDIR is taken at its word and gives
  // a relative path. Only a missing TMPDIR leads to /tmp. A HOME that is unset, empty or not UTF-8
  // hashes like the empty string.
  const Case cases[] = {
      {"explicit dir", "/x/y", "/run/u", "/t", "/home/user", "/x/y"},
      {"explicit relative dir", "rel/d", "/run/u", "/t", "/home/user", "rel/d"},
      {"empty explicit dir ignored", "", "/run/u", "/t", "/home/user", "/run/u/tovak-signin-" + h},
      {"runtime dir", nullptr, "/run/u", "/t", "/home/user", "/run/u/tovak-signin-" + h},
      {"empty runtime dir", nullptr, "", "/t", "/home/user", "/t/tovak-signin-" + h},
      {"no runtime dir", nullptr, nullptr, "/t", "/home/user", "/t/tovak-signin-" + h},
      {"empty TMPDIR", nullptr, nullptr, "", "/home/user", "tovak-signin-" + h},
      {"no TMPDIR", nullptr, nullptr, nullptr, "/home/user", "/tmp/tovak-signin-" + h},
      {"HOME unset", nullptr, "/run/u", nullptr, nullptr, "/run/u/tovak-signin-84222325"},
      {"HOME empty", nullptr, "/run/u", nullptr, "", "/run/u/tovak-signin-84222325"},
      {"HOME not UTF-8", nullptr, "/run/u", nullptr, "/home/\xFF", "/run/u/tovak-signin-84222325"},
  };
  for (const auto& c : cases) {
    // All four variables are set or unset for every case, so nothing from the environment of the
    // test run can decide the result.
    ScopedEnv a("TOVAK_SIGNIN_DIR", c.signin_dir), b("XDG_RUNTIME_DIR", c.runtime), d("TMPDIR", c.tmpdir),
        e("HOME", c.home);
    EXPECT_EQ(shared_signin::signin_dir().string(), c.expected) << c.name;
  }
  // Ties the helper to the literal used in the table, so that both cannot drift apart unnoticed.
  EXPECT_EQ(home_hash(""), "84222325");
}

TEST(NowMs, MatchesTheSystemClock) {
  const auto sys = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The two clocks are read one after the other, so a second of slack is allowed. Milliseconds
  // since the epoch are small enough for a double to hold exactly.
  EXPECT_NEAR(static_cast<double>(shared_signin::now_ms()), static_cast<double>(sys), 1000.0);
}

// Sets both file times to now minus age; a negative age lands in the future. The assertion returns
// from this helper only, so the calling test goes on after a failure here.
void set_age(const fs::path& file, std::chrono::milliseconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
  // Without the no-follow flag a symbolic link would pass the new times on to its target.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(DeviceLock, CreatesHoldsAndRemovesItsFile) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "a" / "b";
  {
    // Neither "a" nor "b" exists yet, so taking the lock has to create the whole path. A time-out
    // of zero still succeeds when the lock is free.
    auto lock = shared_signin::acquire_device_lock(dir, 0s);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held);
    EXPECT_EQ(lock->path, dir / "device.lock");
    EXPECT_EQ(read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits. Mode 0700 keeps other users out of the directory.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Held: a second taker waits for the time-out and gives up.
    auto second = shared_signin::acquire_device_lock(dir, 100ms);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().timed_out());

    shared_signin::release_device_lock(*lock);
    EXPECT_FALSE(lock->held);
    EXPECT_FALSE(fs::exists(dir / "device.lock"));
    // Puts a foreign file under the name, so that a second release which went by the name alone
    // would be seen to delete it.
    write_file(dir / "device.lock", "someone else\n");
    shared_signin::release_device_lock(*lock);  // a second release does nothing
    EXPECT_TRUE(fs::exists(dir / "device.lock"));
    // Clears the name for the next block, where a fresh file would make the zero time-out fail.
    fs::remove(dir / "device.lock");
  }
  {
    auto lock = shared_signin::acquire_device_lock(dir, 0s);
    ASSERT_TRUE(lock);
    // Moving hands over the duty to release. The source must stop being the holder, or both
    // destructors would try to give back the same lock.
    auto moved = std::move(*lock);
    EXPECT_FALSE(lock->held);
    EXPECT_TRUE(moved.held);
  }
  EXPECT_FALSE(fs::exists(dir / "device.lock")) << "the guard releases at the end of its scope";
}

TEST(DeviceLock, TakesOverOnlyStaleLocks) {
  struct Case {
    const char* name;
    std::chrono::milliseconds age;  // negative: in the future
    bool taken;
  };
  // Puts the limit between 19.5 and 20.5 seconds. The 19.5 s lock ages by about 0.12 s during the
  // wait, so it stays below 20 s and must not be taken. A time in the future counts as fresh, not
  // as very old.
  const Case cases[] = {
      {"fresh", 0ms, false},
      {"19.5 s old", 19500ms, false},
      {"20.5 s old", 20500ms, true},
      {"an hour old", 3600000ms, true},
      {"a minute in the future", -60000ms, false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_file(tmp.path() / "device.lock", "1\n");
    set_age(tmp.path() / "device.lock", c.age);
    auto lock = shared_signin::acquire_device_lock(tmp.path(), 120ms);
    EXPECT_EQ(lock.has_value(), c.taken) << c.name;
    if (!lock) {
      EXPECT_TRUE(lock.error().timed_out()) << c.name;
    }
  }
}

TEST(DeviceLock, StaleLockThatCannotBeRemovedStillEnds) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes files from read-only directories";
  TempDir tmp;
  write_file(tmp.path() / "device.lock", "1\n");
  set_age(tmp.path() / "device.lock", 3600000ms);
  ::chmod(tmp.path().c_str(), 0500);
  // Mode 0500 forbids removing entries, so the stale file stays in the way on each attempt. The
  // call has to end with a failure instead of retrying forever. Write access is given back before
  // the check so that the temporary directory can be cleaned up.
  auto lock = shared_signin::acquire_device_lock(tmp.path(), 200ms);
  ::chmod(tmp.path().c_str(), 0700);
  EXPECT_FALSE(lock);
}

TEST(DeviceLock, ReleaseLeavesAContendersLock) {
  TempDir tmp;
  auto lock = shared_signin::acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(lock);
  // Judged stale while this holder still works, and taken by a contender.
  // (The open descriptor keeps the inode number from being reused at once.)
  const int keep = ::open((tmp.path() / "device.lock").c_str(), O_RDONLY);
  // From here two holders exist for one name. Both files contain the same process id, so the
  // release cannot tell them apart by content and has to compare the files themselves.
  fs::remove(tmp.path() / "device.lock");
  auto contender = shared_signin::acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(contender);
  shared_signin::release_device_lock(*lock);
  EXPECT_TRUE(fs::exists(tmp.path() / "device.lock")) << "the contender's lock was removed";
  // Shows that the contender's lock still excludes others after the first holder's release, and
  // not just that a file exists.
  auto third = shared_signin::acquire_device_lock(tmp.path(), 0s);
  EXPECT_FALSE(third);
  shared_signin::release_device_lock(*contender);
  EXPECT_FALSE(fs::exists(tmp.path() / "device.lock"));
  ::close(keep);
}

// A holder asks its lock before every write: it holds it until it gives it
// back, and not once the file under the name is another's (it was stopped
// and its lock taken over). Then it raises no marker, and its release leaves
// the new holder's file.
TEST(DeviceLock, StillHeldOnlyWhileItsOwnFileIsUnderTheName) {
  TempDir tmp;
  auto lock = shared_signin::acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->still_held());
  EXPECT_TRUE(shared_signin::write_signed_out_at(*lock));
  // Kept for comparison: after the take-over the refused write must leave this number as it was.
  const auto raised = shared_signin::read_signed_out_at(tmp.path());
  EXPECT_GT(raised, 0);

  fs::remove(tmp.path() / "device.lock");
  // Stands in for a new holder's file, with other content so that the last check can tell that it
  // was left alone.
  write_file(tmp.path() / "device.lock", "2\n");
  EXPECT_FALSE(lock->still_held());
  EXPECT_FALSE(shared_signin::write_signed_out_at(*lock));
  EXPECT_EQ(shared_signin::read_signed_out_at(tmp.path()), raised);
  shared_signin::release_device_lock(*lock);
  EXPECT_FALSE(lock->still_held());
  EXPECT_EQ(read_file(tmp.path() / "device.lock"), "2\n");
}

// A release that does not find its file under the name (a take-over has it
// aside, and puts it back when it finds it in use) leaves the file marked
// stale: once back, the next contender takes it at once instead of waiting
// out the stale age for a lock nobody holds.
TEST(DeviceLock, AFileGivenBackIsStaleWhereverItIs) {
  TempDir tmp;
  auto lock = shared_signin::acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(lock);
  // A rename keeps the file itself and changes only its name, as a take-over does when it sets the
  // lock aside.
  fs::rename(tmp.path() / "device.lock", tmp.path() / "aside");
  shared_signin::release_device_lock(*lock);
  fs::rename(tmp.path() / "aside", tmp.path() / "device.lock");
  // The file was created moments ago, so with no time to wait it can be taken only because the
  // release marked it stale.
  auto next = shared_signin::acquire_device_lock(tmp.path(), 0s);
  EXPECT_TRUE(next) << "the given-back file was waited for";
}

TEST(DeviceLock, UnusableDirectoryIsIoAtOnce) {
  TempDir tmp;
  write_file(tmp.path() / "file", "x");
  fs::create_directory(tmp.path() / "real");
  fs::create_symlink(tmp.path() / "real", tmp.path() / "link");
  struct Case {
    const char* name;
    fs::path dir;
  };
  // None of these can become usable by waiting, so they are reported as an error of their own kind
  // and not as a time-out.
  const Case cases[] = {
      {"a regular file", tmp.path() / "file"},
      {"below a regular file", tmp.path() / "file" / "sub"},
      {"a symbolic link to a directory", tmp.path() / "link"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    // The time-out is twice the limit checked below, so returning within 5 s proves that the error
    // ended the call and not the wait.
    auto lock = shared_signin::acquire_device_lock(c.dir, 10s);
    ASSERT_FALSE(lock) << c.name;
    EXPECT_FALSE(lock.error().timed_out()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
  }
  // The linked directory is sound in itself; this shows that nothing was created through the link.
  EXPECT_FALSE(fs::exists(tmp.path() / "real" / "device.lock"));
}

TEST(DeviceLock, DirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  TempDir tmp;
  const fs::path dir = tmp.path() / "planted";
  fs::create_directory(dir);
  // Gives the directory to a user id other than root's, which only root may do; hence the skip
  // above.
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto lock = shared_signin::acquire_device_lock(dir, 0s);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().timed_out());
  // The marker is subject to the same ownership rule as the lock, and here it is written by path,
  // without a lock in hand.
  shared_signin::write_signed_out_at(dir);
  EXPECT_FALSE(fs::exists(dir / "signed-out-at"));
}

TEST(DeviceLock, PlantedLinkIsNotFollowed) {
  TempDir tmp;
  const fs::path target = tmp.path() / "victim";
  fs::create_directory(tmp.path() / "d");
  // The link points to a file that does not exist. An open that followed it would create the
  // target, which is what the last check looks for.
  fs::create_symlink(target, tmp.path() / "d" / "device.lock");
  auto lock = shared_signin::acquire_device_lock(tmp.path() / "d", 100ms);
  EXPECT_FALSE(lock);
  EXPECT_FALSE(fs::exists(target));
}

// Each call uses a directory of its own, so no content carries over from one case to the next.
std::int64_t marker_from(const std::string& content) {
  TempDir tmp;
  write_file(tmp.path() / "signed-out-at", content);
  return shared_signin::read_signed_out_at(tmp.path());
}

TEST(SignedOutAt, ReadsOneDecimalNumber) {
  struct Case {
    std::string content;
    std::int64_t value;
  };
  // White space around the number is trimmed, one sign is allowed and everything else must be
  // decimal digits. A number beyond the 64-bit range gives 0 and is not clamped:
  // 9223372036854775807 is read, one more is 0.
  const Case cases[] = {
      {"41\n", 41},
      {"+17", 17},
      {"-5", -5},
      {" \t42 \n\n", 42},
      {"\xE2\x80\x83"
       "7\xE3\x80\x80",
       7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"letters", 0},
      {"", 0},
      {"\n", 0},
      {"1 2", 0},
      {"+-5", 0},
      {"--5", 0},
      {"0x10", 0},
      {"+", 0},
      {"12a", 0},
      {"4\xFF", 0},
      {"1.5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(marker_from(c.content), c.value) << c.content;
  TempDir tmp;
  // A missing file reads as 0 just like an unreadable number, so callers cannot tell these apart
  // from the value.
  EXPECT_EQ(shared_signin::read_signed_out_at(tmp.path()), 0) << "missing file";
  EXPECT_EQ(shared_signin::read_signed_out_at(tmp.path() / "nowhere"), 0) << "missing directory";
}

TEST(SignedOutAt, EveryWriteRaisesTheNumber) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    std::optional<std::int64_t> after;  // nothing: now_ms at the time of writing
  };
  // The expected number is the later of the clock and the old value plus one. 41 gives way to the
  // clock; 9000000000000000 is ahead of it and becomes 9000000000000001. The largest value plus
  // one wraps to a negative number, so the clock wins again.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"letters", "abc\n", std::nullopt},
      {"older than now", "41\n", std::nullopt},
      {"ahead of the clock", "9000000000000000\n", 9000000000000001},
      {"top of the range wraps", "9223372036854775807\n", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // In the case without a file neither directory exists, so the write has to create both.
    const fs::path dir = tmp.path() / "new" / "dir";
    if (c.before) {
      fs::create_directories(dir);
      write_file(dir / "signed-out-at", *c.before);
    }
    // Reading the clock before and after the write brackets the time that it may have used.
    const auto t0 = shared_signin::now_ms();
    shared_signin::write_signed_out_at(dir);
    const auto t1 = shared_signin::now_ms();
    const std::string text = read_file(dir / "signed-out-at");
    ASSERT_FALSE(text.empty()) << c.name;
    EXPECT_EQ(text.back(), '\n') << c.name;
    const auto value = std::stoll(text);
    // Converting back and comparing rules out leading zeros, a plus sign or spaces, all of which
    // stoll would accept.
    EXPECT_EQ(std::to_string(value) + "\n", text) << c.name;
    if (c.after) {
      EXPECT_EQ(value, *c.after) << c.name;
    } else {
      EXPECT_GE(value, t0) << c.name;
      EXPECT_LE(value, t1) << c.name;
    }
  }
}

TEST(SignedOutAt, StillRisesWhenTheClockStandsStill) {
  TempDir tmp;
  std::int64_t last = 0;
  // Fifty writes can fall within the same millisecond. The strict comparison then holds only if a
  // write adds one to the old number instead of storing the clock again.
  for (int i = 0; i < 50; ++i) {
    shared_signin::write_signed_out_at(tmp.path());
    const auto value = shared_signin::read_signed_out_at(tmp.path());
    EXPECT_GT(value, last);
    last = value;
  }
}

TEST(SignedOutAt, ReadersNeverSeeAHalfWrittenFile) {
  TempDir tmp;
  // The marker exists before the reader starts, so a failed open in the thread means that a write
  // took the file away for a moment.
  shared_signin::write_signed_out_at(tmp.path());
  std::atomic<bool> done{false};
  // These are not atomic: the reader thread alone changes them, and the main thread looks at them
  // only after join.
  long bad = 0, reads = 0;
  std::string seen;
  std::thread reader([&] {
    const std::string path = (tmp.path() / "signed-out-at").string();
    while (!done.load()) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0) {
        ++bad;
        seen = "(missing)";
        continue;
      }
      char buf[64];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      ::close(fd);
      ++reads;
      // A whole marker has at least one digit and ends in a newline. An empty or cut-off read
      // shows a file rewritten in place instead of replaced in one step.
      if (n <= 1 || buf[n - 1] != '\n') {
        ++bad;
        seen.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      }
    }
  });
  for (int i = 0; i < 3000; ++i) shared_signin::write_signed_out_at(tmp.path());
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0) << "of " << reads << " reads, for example \"" << seen << "\"";
  // Nothing but the marker is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++entries;
  // A temporary file left over from any of the 3001 writes would raise this count.
  EXPECT_EQ(entries, 1);
}

TEST(SignedOutAt, KeepsTheModeOfANewFile) {
  TempDir tmp;
  // The umask belongs to the whole process, so it is put back before the first assertion can leave
  // the test.
  const mode_t old = ::umask(022);
  shared_signin::write_signed_out_at(tmp.path());
  // The second write meets an existing marker, and replacing it must not change the mode.
  shared_signin::write_signed_out_at(tmp.path());
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "signed-out-at").c_str(), &st), 0);
  // An ordinary new file asks for 0666, and a umask of 022 leaves 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(SignedOutAt, WritesNothingThroughLinks) {
  TempDir tmp;
  const fs::path victim = tmp.path() / "victim";
  write_file(victim, "precious\n");
  fs::create_directory(tmp.path() / "d");
  fs::create_symlink(victim, tmp.path() / "d" / "signed-out-at");
  // Here the marker's name is itself a link. Only the target's content is checked, so the link may
  // be replaced or left in place.
  shared_signin::write_signed_out_at(tmp.path() / "d");
  EXPECT_EQ(read_file(victim), "precious\n");

  fs::create_directory(tmp.path() / "real");
  fs::create_symlink(tmp.path() / "real", tmp.path() / "dirlink");
  // Here the directory is the link, and the write must not create a marker in the directory behind
  // it.
  shared_signin::write_signed_out_at(tmp.path() / "dirlink");
  EXPECT_FALSE(fs::exists(tmp.path() / "real" / "signed-out-at"));
}

}  // namespace
