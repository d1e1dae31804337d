// Work handed to the main thread from other threads: one FIFO queue drained
// on the default main context, so requests run in the order they were made.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace webview_app::detail {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // False when the queue no longer takes work (the event loop has ended).
  bool post(std::function<void()> fn);
  // Refuses further work and destroys what is still queued without running
  // it, so that anyone waiting on a queued job learns that it will never run.
  void close();
  bool closed() const;

 private:
  void drain();
  mutable std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace webview_app::detail
