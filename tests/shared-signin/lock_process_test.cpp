#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "signin/device.h"
#include "test_support.h"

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
  signin_test::TempDir tmp;
  const fs::path dir = tmp.path() / "signin";
  fs::create_directories(dir);
  signin_test::write_file(dir / "device.lock", "99999\n");
  struct timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "device.lock").c_str(), old, 0), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < 4; ++i) pids.push_back(spawn({LOCK_HELPER, dir.string(), "5"}));
  for (pid_t pid : pids) EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

}  // namespace
