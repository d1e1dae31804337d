#include "async-runtime/runtime.h"

#include <algorithm>
#include <thread>

namespace async_runtime {

namespace {
std::size_t worker_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8); }
}  // namespace

Runtime::Runtime() : workers_(worker_count()), blocking_(16) {}

Runtime& Runtime::shared() {
  // Never destroyed: worker threads may still be running when the process
  // exits, and joining them from a static destructor could hang the exit.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(Task<void> task, std::function<void(std::exception_ptr)> on_done) {
  asio::co_spawn(workers_, std::move(task), [on_done = std::move(on_done)](std::exception_ptr e) {
    if (on_done) on_done(e);
  });
}

}  // namespace async_runtime
