#pragma once

// Threads for the steps that block or compute for long (reading an upload's files, handling a
// large answer, looking a host name up), so that no such step holds a worker and the tasks
// placed beside it. A thread starts when a job finds none idle, at most a fixed number live at
// once, and each ends after idling for a while: after a burst only the fixed threads remain.

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/src/runtime/event_loop.hpp"
#include "core/src/runtime/task.hpp"

namespace tessary::runtime {

class BlockingPool {
 public:
  using Job = std::function<void()>;

  BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive);
  // Threads still running finish their queued jobs and end by themselves.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job` behind the jobs queued before it, for the first thread that is free. False
  // when no thread lives and none can be started (or memory has run out): `job` has not run,
  // and the caller runs it itself. Any thread. A job must not let an exception escape.
  bool submit(Job job) noexcept;

  // The pool's threads alive now, idle ones included.
  std::size_t threads() const;

  // The pool of the process's own blocking steps; never destroyed.
  static BlockingPool& shared();
  static constexpr std::size_t kSharedThreads = 4;
  static constexpr std::chrono::milliseconds kKeepAlive{2000};

 private:
  struct State;
  static void serve(const std::shared_ptr<State>& state);

  // Shared with the threads, which may outlive the pool.
  std::shared_ptr<State> state_;
};

namespace detail {

// Runs a callable on a pool and resumes the awaiting task on the loop it was running on (on the
// pool's thread when it ran on none), with the callable's value or exception.
template <class F>
class OffWorker {
 public:
  using Value = std::invoke_result_t<F&>;

  OffWorker(BlockingPool& pool, F fn) : pool_(pool), fn_(std::move(fn)) {}
  OffWorker(const OffWorker&) = delete;
  OffWorker& operator=(const OffWorker&) = delete;

  bool await_ready() const noexcept { return false; }

  bool await_suspend(std::coroutine_handle<> waiter) noexcept {
    EventLoop* const loop = EventLoop::current();
    if (!pool_.submit([this, loop, waiter] {
          run();
          // From here the task may resume at any moment: nothing below touches this awaiter.
          resume_on(loop, waiter);
        })) {
      run();  // no thread to be had: the step holds the caller's thread, as it would have
      return false;
    }
    return true;
  }

  Value await_resume() {
    if (failure_) std::rethrow_exception(failure_);
    if constexpr (!std::is_void_v<Value>) return std::move(*value_);
  }

 private:
  void run() noexcept {
    try {
      if constexpr (std::is_void_v<Value>) {
        fn_();
      } else {
        value_.emplace(fn_());
      }
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  static void resume_on(EventLoop* loop, std::coroutine_handle<> waiter) noexcept {
    if (loop != nullptr) {
      try {
        loop->post([waiter] { ResumeLoop::resume(waiter); });
        return;
      } catch (...) {
        // Memory has run out: the task goes on here rather than never.
      }
    }
    ResumeLoop::run(waiter);
  }

  BlockingPool& pool_;
  F fn_;
  std::conditional_t<std::is_void_v<Value>, bool, std::optional<Value>> value_{};
  std::exception_ptr failure_;
};

}  // namespace detail

// Resumes the awaiting task on a thread of the pool, where it stays until it ends: for the
// tail of a task that only computes from here on (a large answer parsed, written and
// released). On the calling thread at once when the pool takes no job.
class FinishOffWorker {
 public:
  explicit FinishOffWorker(BlockingPool& pool) : pool_(pool) {}
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> task) noexcept {
    return pool_.submit([task] { ResumeLoop::resume(task); });
  }
  void await_resume() const noexcept {}

 private:
  BlockingPool& pool_;
};

inline FinishOffWorker finish_off_worker() {
  return FinishOffWorker(BlockingPool::shared());
}

// `co_await off_worker(fn)` gives `fn()`, computed on the shared blocking pool while the worker
// goes on with its other tasks; the task then resumes on its own worker.
template <class F>
detail::OffWorker<F> off_worker(F fn) {
  return detail::OffWorker<F>(BlockingPool::shared(), std::move(fn));
}

// The same on a pool of the caller's.
template <class F>
detail::OffWorker<F> off_worker(BlockingPool& pool, F fn) {
  return detail::OffWorker<F>(pool, std::move(fn));
}

}  // namespace tessary::runtime
