#include "core/src/runtime/blocking_pool.hpp"

#include <thread>

namespace tessary::runtime {

struct BlockingPool::State {
  State(std::size_t max, std::chrono::milliseconds keep) : max_threads(max), keep_alive(keep) {}

  const std::size_t max_threads;
  const std::chrono::milliseconds keep_alive;
  mutable std::mutex mutex;
  std::condition_variable work;
  std::deque<Job> queue;    // guarded by mutex
  std::size_t threads = 0;  // guarded by mutex: alive
  std::size_t idle = 0;     // guarded by mutex: waiting for a job
  bool closing = false;     // guarded by mutex: the pool is gone
};

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>(max_threads, keep_alive)) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->work.notify_all();
}

bool BlockingPool::submit(Job job) noexcept {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  try {
    state.queue.push_back(std::move(job));
  } catch (...) {
    return false;
  }
  // Each idle thread takes one queued job; a thread more only when they are all spoken for.
  if (state.idle >= state.queue.size() || state.threads == state.max_threads) {
    if (state.threads > 0) {
      state.work.notify_one();
      return true;
    }
  } else {
    try {
      std::thread([s = state_] { serve(s); }).detach();
      ++state.threads;
      return true;
    } catch (...) {
      // The thread limit is reached: the threads alive take the job in turn.
      if (state.threads > 0) return true;
    }
  }
  state.queue.pop_back();
  return false;
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

void BlockingPool::serve(const std::shared_ptr<State>& shared) {
  State& state = *shared;
  std::unique_lock lock(state.mutex);
  for (;;) {
    if (state.queue.empty()) {
      if (state.closing) break;
      ++state.idle;
      const bool woken = state.work.wait_for(
          lock, state.keep_alive, [&state] { return !state.queue.empty() || state.closing; });
      --state.idle;
      if (!woken) break;
      continue;
    }
    Job job = std::move(state.queue.front());
    state.queue.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
  --state.threads;
}

BlockingPool& BlockingPool::shared() {
  // Never destroyed: tasks of any thread may reach it until the process ends.
  static BlockingPool* const pool = new BlockingPool(kSharedThreads, kKeepAlive);
  return *pool;
}

}  // namespace tessary::runtime
