#pragma once

// The runtime: a pool of worker threads that grows whenever a job finds no idle worker, so any
// number of jobs run at once and a slow one never holds up another. Idle workers are reused.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tessary::mcp {

class TaskPool {
 public:
  using Job = std::function<void()>;

  // A pool with `workers` threads started, or the operating system's description of why a
  // thread could not be started.
  static std::variant<std::unique_ptr<TaskPool>, std::string> create(std::size_t workers);

  // Stops the workers once the queue is empty and joins them.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `job` on an idle worker or on a new one. When no thread can be added, the job waits
  // for the next worker to become free. A job must not let an exception escape.
  void submit(Job job);

  // The default worker count: one per logical processor, one when that is unknown.
  static std::size_t default_workers();

 private:
  TaskPool() = default;
  // Adds a worker; the caller holds `mutex_`. The OS's error text when it cannot.
  std::string add_worker_locked();
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tessary::mcp
