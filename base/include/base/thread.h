// Threads that the program starts itself, each with a stack size and, where
// it is given one, a name of its own. Work that needs no thread of its own runs on the async run
// time or on the GLib main loop instead.
#pragma once

#include "base/expected.h"

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>

namespace base {

class Thread {
 public:
  Thread(Thread&& other) noexcept : id_(other.id_), joinable_(other.joinable_) { other.joinable_ = false; }
  Thread& operator=(Thread&&) = delete;
  Thread(const Thread&) = delete;
  // Waits for a thread that was neither joined nor detached.
  ~Thread();

  void join();
  // The thread runs on by itself and ends with its body, or with the process.
  void detach();

 private:
  friend Expected<Thread, int> start_thread(std::string name, std::size_t stack_size,
                                            std::function<void()> body);
  explicit Thread(pthread_t id) : id_(id) {}
  pthread_t id_;
  bool joinable_ = true;
};

// Starts `body` on a new thread named `name` (cut to the 15 bytes the kernel
// keeps; an empty name leaves it the name it inherits) with a stack of
// `stack_size` bytes. The error is pthread_create's
// error number. An exception that escapes `body` ends the process.
Expected<Thread, int> start_thread(std::string name, std::size_t stack_size, std::function<void()> body);

}  // namespace base
