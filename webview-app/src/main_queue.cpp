#include "main_queue.h"

#include <glib.h>

namespace webview_app::detail {

bool MainQueue::post(std::function<void()> fn) {
  bool schedule = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    jobs_.push_back(std::move(fn));
    if (!scheduled_) {
      scheduled_ = true;
      schedule = true;
    }
  }
  if (schedule) {
    // The source owns a reference to the queue for as long as it exists.
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    // Always a new source, never a direct call, so that a job posted from the
    // main thread itself still runs after the jobs before it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
          (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) noexcept { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  }
  return true;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(jobs_);
    scheduled_ = false;
  }
  // Jobs posted while this batch runs schedule a new drain, which runs after
  // this one: order is kept.
  for (auto& job : batch) {
    try {
      job();
    } catch (...) {
      // A job must not unwind into GLib; each job reports its own failures.
    }
  }
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(jobs_);
  }
}

bool MainQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace webview_app::detail
