// The async run time of the shell: a worker pool that runs task commands as
// C++20 coroutines (Asio awaitables), and a separate pool for blocking work
// (lock waits, HTTP, keyring). A coroutine that awaits blocking work gives
// its worker back until the work ends.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <type_traits>

namespace async_runtime {

template <class T>
using Task = asio::awaitable<T>;

// The process's shared run time; started on first use, lives until exit.
class Runtime {
 public:
  static Runtime& shared();

  asio::thread_pool& workers() { return workers_; }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts `task` on a worker. `on_done` is called on the worker with the
  // exception that escaped the task, or a null pointer when it ended normally.
  void spawn(Task<void> task, std::function<void(std::exception_ptr)> on_done);

 private:
  Runtime();
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// Runs `fn` on the blocking pool and resumes the awaiting coroutine on a
// worker with its result. An exception that escapes `fn` is rethrown in the
// awaiter.
template <class F>
Task<std::invoke_result_t<F>> blocking(F fn);

}  // namespace async_runtime

#include "async-runtime/runtime_impl.h"
