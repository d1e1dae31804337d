/*
 * Starts a pthread with a given stack size, passing its name and body in a heap block that the new
 * thread frees, and returns a handle that joins on destruction unless already joined or detached.
 */
#include "base/thread.h"

#include <memory>
#include <utility>

namespace base {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

extern "C" void* thread_main(void* arg) noexcept {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

Thread::~Thread() {
  if (joinable_) join();
}

void Thread::join() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_join(id_, nullptr);
}

void Thread::detach() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_detach(id_);
}

Expected<Thread, int> start_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
  // Linux limits a thread name to 15 bytes plus the terminator; pthread_setname_np refuses longer
  // ones.
  if (name.size() > 15) name.resize(15);
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  pthread_attr_t attr;
  if (const int err = pthread_attr_init(&attr); err != 0) return unexpected(err);
  int err = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t id{};
  // Ownership stays here until creation succeeds, so a failure still frees the block.
  if (err == 0) err = pthread_create(&id, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (err != 0) return unexpected(err);
  start.release();  // the thread owns it now
  return Thread(id);
}

}  // namespace base
