// The task run time: tasks run on workers, their ends are reported with the
// exception that escaped them, and blocking work runs on its own pool
// without holding a worker.
#include <async-runtime/runtime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Spawns `task` and waits for its end; answers the exception it ended with.
std::exception_ptr run(async_runtime::Task<void> task) {
  std::promise<std::exception_ptr> ended;
  auto result = ended.get_future();
  async_runtime::Runtime::shared().spawn(std::move(task),
                                         [&ended](std::exception_ptr e) { ended.set_value(e); });
  EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
  return result.get();
}

async_runtime::Task<void> records_thread(std::thread::id* where) {
  *where = std::this_thread::get_id();
  co_return;
}

async_runtime::Task<void> throws() {
  throw std::runtime_error("task failed");
  co_return;
}

TEST(Runtime, TasksRunOnWorkersAndReportTheirEnd) {
  std::thread::id where;
  EXPECT_EQ(run(records_thread(&where)), nullptr);
  EXPECT_NE(where, std::this_thread::get_id());

  auto error = run(throws());
  ASSERT_NE(error, nullptr);
  try {
    std::rethrow_exception(error);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task failed");
  }
}

async_runtime::Task<void> awaits_blocking(int* value, std::thread::id* worker, std::thread::id* blocker,
                                          std::string* failure) {
  *worker = std::this_thread::get_id();
  std::function<int()> work = [blocker] {
    *blocker = std::this_thread::get_id();
    return 42;
  };
  *value = co_await async_runtime::blocking(std::move(work));
  std::function<int()> failing = []() -> int { throw std::runtime_error("blocking failed"); };
  try {
    (void)co_await async_runtime::blocking(std::move(failing));
  } catch (const std::runtime_error& e) {
    *failure = e.what();
  }
}

TEST(Runtime, BlockingWorkAnswersOrRethrowsInTheAwaiter) {
  int value = 0;
  std::thread::id worker, blocker;
  std::string failure;
  EXPECT_EQ(run(awaits_blocking(&value, &worker, &blocker, &failure)), nullptr);
  EXPECT_EQ(value, 42);
  EXPECT_NE(blocker, worker);
  EXPECT_EQ(failure, "blocking failed");
}

struct Gathering {
  static constexpr int kTasks = 12;  // more than the workers, within the blocking pool
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  int done = 0;
  std::promise<void> all_done;
};

// Parameters, not lambda captures: a coroutine keeps its parameters alive.
async_runtime::Task<void> wait_for_all(Gathering* g) {
  std::function<bool()> work = [g] {
    std::unique_lock lock(g->mu);
    ++g->waiting;
    g->cv.notify_all();
    return g->cv.wait_for(lock, 10s, [g] { return g->waiting == Gathering::kTasks; });
  };
  const bool met = co_await async_runtime::blocking(std::move(work));
  EXPECT_TRUE(met);
}

// More tasks than workers, each waiting in blocking work until all of them
// are waiting: this ends only if awaiting blocking work frees the worker.
TEST(Runtime, AwaitingBlockingWorkHoldsNoWorker) {
  Gathering g;
  for (int i = 0; i < Gathering::kTasks; ++i) {
    async_runtime::Runtime::shared().spawn(wait_for_all(&g), [&g](std::exception_ptr) {
      std::lock_guard lock(g.mu);
      if (++g.done == Gathering::kTasks) g.all_done.set_value();
    });
  }
  EXPECT_EQ(g.all_done.get_future().wait_for(20s), std::future_status::ready);
}

}  // namespace
