// ridge/workers: a fixed team of threads that run one task together, the
// calling thread being worker 0. Work split by worker must not change a
// result's bits: callers give each worker fixed blocks whose partial results
// they combine in a fixed order (see ridge/products).
#ifndef TRC_RIDGE_WORKERS_H_
#define TRC_RIDGE_WORKERS_H_

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ridge {

class Workers {
 public:
  // A team of `count` workers (at least 1). When a thread cannot be started
  // the team is smaller; count() tells its size.
  explicit Workers(int count);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  int count() const { return static_cast<int>(threads_.size()) + 1; }

  // Calls task(w) for every worker w in [0, count()) at once, w = 0 on the
  // calling thread, and returns when all have returned. An exception a task
  // throws (std::bad_alloc) is thrown here once all have returned (the calling
  // thread's first). Not reentrant.
  void Run(const std::function<void(int)>& task);

 private:
  void Loop(int worker);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(int)>* task_ = nullptr;
  uint64_t generation_ = 0;
  int running_ = 0;
  bool stop_ = false;
  std::exception_ptr failed_;  // the first exception a worker's task threw in this Run
};

}  // namespace ridge

#endif  // TRC_RIDGE_WORKERS_H_
