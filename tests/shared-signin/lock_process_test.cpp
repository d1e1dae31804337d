#include "shared-signin/device.h"
#include "shared-signin/handle.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LockAcrossProcesses, NeverTwoHolders) {
  signin_test::TempDir tmp;
  const fs::path dir = tmp.path() / "signin";
  std::vector<pid_t> pids;
  for (int i = 0; i < 16; ++i) pids.push_back(spawn({LOCK_HELPER, dir.string(), "25"}));
  for (pid_t pid : pids) EXPECT_EQ(wait_exit(pid), 0) << "3: two holders at once; 4: starved";
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST(LockAcrossProcesses, StaleLockOfADeadHolderIsTakenOver) {
  struct Case {
    const char* name;
    const char* hold_ms;
    const char* pause_ms;  // between judging the lock stale and removing it
  };
  // With the pause, every contender judges the dead holder's lock stale,
  // and the first to go on removes it and takes the lock; the others come
  // back to a lock that is no longer the one they judged.
  const Case cases[] = {{"no pause", "0", "0"}, {"paused before removal", "150", "400"}};
  for (const auto& c : cases) {
    signin_test::TempDir tmp;
    const fs::path dir = tmp.path() / "signin";
    signin_test::plant_stale_lock(dir);
    std::vector<pid_t> pids;
    for (int i = 0; i < 6; ++i)
      pids.push_back(spawn({LOCK_HELPER, dir.string(), "3", c.hold_ms, c.pause_ms}));
    for (pid_t pid : pids) EXPECT_EQ(wait_exit(pid), 0) << c.name << " (3: two holders at once)";
    EXPECT_FALSE(fs::exists(dir / "device.lock")) << c.name;
  }
}

// Mint holds the lock across two platform calls; each answers its head
// after 7.5 s and its body 7.5 s later, within the client's limits, so the
// lock is held for about 30 s, well past the stale age. A contender that
// comes after 21 s must still find it held. Runs under with-keyring.
TEST(LockHeldAcrossSlowCalls, IsNotTakenOverWhileInUse) {
  signin_test::FakePlatform platform;
  const nlohmann::json slow = {{"delay_head", 7.5}, {"stall_after", 0}, {"stall", 7.5}};
  auto ticket = slow, session = slow;
  ticket["json"] = {{"ticket", "ticket-0123456789"}};
  session["json"] = {{"user", {{"id", "slow-user"}}}, {"token", "t"}, {"refreshToken", "refresh-0123456789"}};
  platform.script({{"routes", {{"/api/sso/ticket", ticket}, {"/api/sso/client-session", session}}}});
  signin_test::TempDir tmp;
  const fs::path dir = tmp.path() / "signin";
  const auto start = std::chrono::steady_clock::now();
  auto minted = std::async(std::launch::async, [&] {
    return shared_signin::mint(shared_signin::SigninHandle{shared_signin::shared_vault(), dir,
                                                           shared_signin::LOCK_TIMEOUT, platform.client()},
                               "access");
  });
  std::this_thread::sleep_until(start + std::chrono::seconds(21));
  // Busy: it waits out its 3 s and gives up.
  EXPECT_EQ(wait_exit(spawn({LOCK_HELPER, dir.string(), "1", "0", "0", "3000"})), 4);
  const auto outcome = minted.get();
  EXPECT_TRUE(outcome) << (outcome ? "" : std::string(outcome.error().text()));
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(28)) << "the calls were not slow";
  EXPECT_EQ(platform.stats().value("max_in_flight", -1), 1);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

}  // namespace
