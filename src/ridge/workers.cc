/*
 * Runs one task at once on the calling thread, as worker 0, and on a fixed set of waiting threads.
 * Run publishes the task under the mutex and raises generation_; it returns when running_ is back
 * at 0, so the task outlives its use. Calls to Run must not overlap or nest.
 */
#include "ridge/workers.h"

#include <system_error>

namespace ridge {

Workers::Workers(int count) {
  for (int w = 1; w < count; ++w) {
    try {
      threads_.emplace_back([this, w] { Loop(w); });
    } catch (const std::system_error&) {
      break;  // run with the workers started so far
    }
  }
}

Workers::~Workers() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Workers::Run(const std::function<void(int)>& task) {
  if (threads_.empty()) {
    task(0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    running_ = static_cast<int>(threads_.size());
    ++generation_;
  }
  start_.notify_all();
  task(0);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
  task_ = nullptr;
}

void Workers::Loop(int worker) {
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(int)>* task;
    {
      std::unique_lock lock(mutex_);
      // Comparing generations lets a thread that gets here after the notify still see the new
      // round, and keeps it from running one twice.
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      task = task_;
    }
    (*task)(worker);
    {
      std::lock_guard lock(mutex_);
      if (--running_ == 0) done_.notify_one();
    }
  }
}

}  // namespace ridge
