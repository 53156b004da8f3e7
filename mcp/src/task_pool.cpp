#include "mcp/src/task_pool.hpp"

#include <system_error>

#include "core/src/platform.hpp"

namespace tessary::mcp {

std::variant<std::unique_ptr<TaskPool>, std::string> TaskPool::create(std::size_t workers) {
  std::unique_ptr<TaskPool> pool(new TaskPool());
  std::lock_guard lock(pool->mutex_);
  for (std::size_t i = 0; i < workers; ++i) {
    std::string error = pool->add_worker_locked();
    if (!error.empty()) return error;
  }
  return pool;
}

std::size_t TaskPool::default_workers() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::string TaskPool::add_worker_locked() {
  try {
    threads_.emplace_back([this] { work(); });
  } catch (const std::system_error& e) {
    return platform::os_error_text(e.code().value());
  }
  return {};
}

void TaskPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // A failed start leaves the job queued for the next worker that finishes.
    if (queue_.size() > idle_) (void)add_worker_locked();
  }
  wake_.notify_one();
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      ++idle_;
      wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // the job's captures are released before the lock is taken again
    lock.lock();
  }
}

}  // namespace tessary::mcp
