#pragma once

// Lazy coroutines. A Task starts when it is awaited and resumes its awaiter when it ends; both
// hand-overs go through the thread's resume loop, so a chain of any length of tasks that
// complete at once runs in constant stack. The Task owns its frame: destroying one that never
// ran frees it.

#include <condition_variable>
#include <coroutine>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tessary::runtime {

template <class T = void>
class Task;

// How a task ended: its value, or the exception that it let escape.
template <class T>
class Outcome {
 public:
  explicit Outcome(T value) : v_(std::move(value)) {}
  explicit Outcome(std::exception_ptr failure) : v_(std::move(failure)) {}

  explicit operator bool() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  std::exception_ptr failure() const { return v_.index() == 1 ? std::get<1>(v_) : nullptr; }

 private:
  std::variant<T, std::exception_ptr> v_;
};

template <>
class Outcome<void> {
 public:
  Outcome() = default;
  explicit Outcome(std::exception_ptr failure) : failure_(std::move(failure)) {}

  explicit operator bool() const { return failure_ == nullptr; }
  std::exception_ptr failure() const { return failure_; }

 private:
  std::exception_ptr failure_;
};

// The symmetric transfer of coroutines, made safe for the stack: a coroutine handed over while
// another runs on this thread is queued and resumed once that one has suspended, by the loop
// at the bottom of the stack. GCC 12 turns a returned handle into a tail call only when it
// optimises without sanitizers; elsewhere long chains overflowed.
class ResumeLoop {
 public:
  // Resumes `next` now when no loop runs on this thread, else right after the running
  // coroutine suspends. The way for code that is not a coroutine to resume one, too.
  static void resume(std::coroutine_handle<> next) noexcept {
    if (current_ != nullptr) {
      current_->queue(next);
    } else {
      run(next);
    }
  }

  // Resumes `next` and everything handed over meanwhile in a loop of its own, also inside
  // another loop's turn: a thread that blocks until `next` has run cannot wait for that one.
  static void run(std::coroutine_handle<> next) noexcept {
    ResumeLoop loop;
    ResumeLoop* const outer = std::exchange(current_, &loop);
    while (next) {
      next.resume();
      next = loop.take();
    }
    current_ = outer;
  }

 private:
  void queue(std::coroutine_handle<> handle) {
    if (!first_) {
      first_ = handle;
    } else {
      more_.push_back(handle);
    }
  }
  std::coroutine_handle<> take() {
    if (more_.empty()) return std::exchange(first_, {});
    const std::coroutine_handle<> handle = more_.back();
    more_.pop_back();
    return handle;
  }

  std::coroutine_handle<> first_;  // the usual single hand-over, kept without allocating
  std::vector<std::coroutine_handle<>> more_;
  static inline thread_local ResumeLoop* current_ = nullptr;
};

namespace detail {

class PromiseBase {
 public:
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> self) noexcept {
      ResumeLoop::resume(static_cast<PromiseBase&>(self.promise()).continuation_);
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { failure_ = std::current_exception(); }

  void set_continuation(std::coroutine_handle<> continuation) { continuation_ = continuation; }
  const std::exception_ptr& failure() const { return failure_; }

 private:
  std::coroutine_handle<> continuation_ = std::noop_coroutine();
  std::exception_ptr failure_;
};

template <class T>
class Promise : public PromiseBase {
 public:
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& value) {
    value_.emplace(std::forward<U>(value));
  }
  T take() {
    if (failure()) std::rethrow_exception(failure());
    return std::move(*value_);
  }
  Outcome<T> outcome() { return failure() ? Outcome<T>(failure()) : Outcome<T>(take()); }

 private:
  std::optional<T> value_;
};

template <>
class Promise<void> : public PromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void take() const {
    if (failure()) std::rethrow_exception(failure());
  }
  Outcome<void> outcome() const { return failure() ? Outcome<void>(failure()) : Outcome<void>(); }
};

// Starts a task and resumes the awaiter when it has ended, without taking its result: for the
// drivers below, which read the outcome from the promise themselves.
template <class T>
struct Settle {
  std::coroutine_handle<Promise<T>> task;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiter) noexcept {
    task.promise().set_continuation(awaiter);
    // The last use of this awaiter: the task may end, and its awaiter with it, in this call.
    ResumeLoop::resume(task);
  }
  void await_resume() const noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
  static_assert(!std::is_reference_v<T>, "a task yields a value, not a reference");

 public:
  using promise_type = detail::Promise<T>;

  Task(Task&& other) noexcept : frame_(std::exchange(other.frame_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (frame_) frame_.destroy();
      frame_ = std::exchange(other.frame_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (frame_) frame_.destroy();
  }

  // Starts the task; the awaiter resumes when it ends, with its value or its exception. A task
  // is awaited once.
  auto operator co_await() noexcept {
    struct Awaiter : detail::Settle<T> {
      T await_resume() { return this->task.promise().take(); }
    };
    return Awaiter{{frame_}};
  }

  // For the drivers of this file (sync_wait, spawn).
  detail::Settle<T> settle() noexcept { return {frame_}; }
  Outcome<T> outcome() { return frame_.promise().outcome(); }
  T take() { return frame_.promise().take(); }

 private:
  friend promise_type;
  explicit Task(std::coroutine_handle<promise_type> frame) noexcept : frame_(frame) {}

  std::coroutine_handle<promise_type> frame_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// Set once by the thread that ends a task, awaited by the thread that waits for it.
class Signal {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    // Under the lock: the waiter may free this signal as soon as it sees `set_`.
    changed_.notify_one();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// A coroutine that owns its own frame: it runs a task to its end, hands on the outcome and
// frees itself.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept {
      return {std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    // The body lets nothing escape but what a completion callback throws, which it must not.
    void unhandled_exception() const noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> frame;
};

// The waiting side of sync_wait: signals when its task has ended, and is freed by the waiter.
struct Waited {
  struct promise_type {
    Signal* signal = nullptr;
    Waited get_return_object() noexcept {
      return Waited{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    auto final_suspend() const noexcept {
      struct SignalDone {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<promise_type> self) const noexcept {
          self.promise().signal->set();
        }
        void await_resume() const noexcept {}
      };
      return SignalDone{};
    }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }
  };

  explicit Waited(std::coroutine_handle<promise_type> frame) : frame_(frame) {}
  Waited(const Waited&) = delete;
  Waited& operator=(const Waited&) = delete;
  ~Waited() { frame_.destroy(); }

  void run(Signal& signal) {
    frame_.promise().signal = &signal;
    ResumeLoop::run(frame_);
    signal.wait();
  }

 private:
  std::coroutine_handle<promise_type> frame_;
};

// The caller keeps `task` alive until the signal: sync_wait blocks on it.
template <class T>
Waited settle_then_signal(Task<T>& task) {
  co_await task.settle();
}

template <class T, class Done>
Detached run_detached(Task<T> task, Done done) {
  co_await task.settle();
  done(task.outcome());
}

}  // namespace detail

// Runs `task` to its end on the calling thread, which blocks until then (also while the task
// waits on another thread), and gives its value or rethrows its exception.
template <class T>
T sync_wait(Task<T> task) {
  detail::Signal done;
  {
    detail::Waited waiter = detail::settle_then_signal(task);
    waiter.run(done);
  }
  return task.take();
}

// A task turned into a self-owning coroutine that calls `done(Outcome<T>)` when the task has
// ended. Nothing runs until it is resumed (ResumeLoop::resume); `done` must not throw.
template <class T, class Done>
std::coroutine_handle<> detach(Task<T> task, Done done) {
  return detail::run_detached(std::move(task), std::move(done)).frame;
}

}  // namespace tessary::runtime
