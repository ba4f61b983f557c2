/*
 * Runs a task once on each member of a fixed team, with the calling thread as worker 0 and the
 * started threads as 1 and up. Run publishes a round under mutex_ through task_, running_ and a
 * new generation_; each Loop wakes, runs the task and counts running_ down, and the last one wakes
 * Run. An exception is held until the whole team has finished, then rethrown to the caller.
 */
#include "termmodel/ridge/workers.h"

#include <exception>
#include <system_error>
#include <utility>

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

// One round at a time: a second Run started from another thread or from within `task` would
// overwrite the shared round.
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
  // The others run `task` until they report back, whatever happens here.
  std::exception_ptr failed;
  try {
    task(0);
  } catch (...) {
    failed = std::current_exception();
  }
  // Waiting even after a failure keeps `task`, which the threads use by pointer, alive until the
  // last one is done.
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
  task_ = nullptr;
  if (!failed) failed = std::exchange(failed_, nullptr);
  failed_ = nullptr;
  if (failed) std::rethrow_exception(failed);
}

void Workers::Loop(int worker) {
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(int)>* task;
    {
      std::unique_lock lock(mutex_);
      // Comparing generations ignores spurious wake-ups and keeps a thread from running the same
      // round twice.
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      task = task_;
    }
    std::exception_ptr failed;
    try {
      (*task)(worker);
    } catch (...) {
      failed = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      if (failed && !failed_) failed_ = std::move(failed);
      if (--running_ == 0) done_.notify_one();
    }
  }
}

}  // namespace ridge
