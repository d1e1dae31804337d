#include "base/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>

namespace {

struct Seen {
  std::string name;
  std::size_t stack_size = 0;
};

Seen seen_from_inside() {
  Seen seen;
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.name = name;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &seen.stack_size);
    pthread_attr_destroy(&attr);
  }
  return seen;
}

TEST(StartThread, RunsTheBodyWithItsNameAndStack) {
  struct Case {
    std::string name;
    std::size_t stack;
    std::string expected_name;
  };
  const Case cases[] = {
      {"create-app-ctx", 8 * 1024 * 1024, "create-app-ctx"},
      {"signin-lock", 2 * 1024 * 1024, "signin-lock"},
      {"a-name-longer-than-fifteen", 1024 * 1024, "a-name-longer-t"},
      // No name: the thread keeps the one it inherits from its starter.
      {"", 2 * 1024 * 1024, seen_from_inside().name},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto thread = base::start_thread(c.name, c.stack, [&seen] { seen = seen_from_inside(); });
    ASSERT_TRUE(thread) << c.name << ": " << thread.error();
    thread->join();
    EXPECT_EQ(seen.name, c.expected_name);
    EXPECT_GE(seen.stack_size, c.stack) << c.name;
  }
}

TEST(StartThread, DetachedThreadRunsOn) {
  // Static: the detached thread may still touch it after the test has seen it.
  static std::atomic<bool> ran{false};
  {
    auto thread = base::start_thread("detached", 1024 * 1024, [] {
      ran = true;
      ran.notify_all();
    });
    ASSERT_TRUE(thread);
    thread->detach();
  }
  ran.wait(false);
  EXPECT_TRUE(ran.load());
}

TEST(StartThread, AStackTooSmallIsAnErrorAndNothingRuns) {
  bool ran = false;
  auto thread = base::start_thread("tiny", 1, [&ran] { ran = true; });
  ASSERT_FALSE(thread);
  EXPECT_EQ(thread.error(), EINVAL);
  EXPECT_FALSE(ran);
}

}  // namespace
