#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <condition_variable>
#include <coroutine>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/src/runtime/runtime.hpp"
#include "tests/support/thread_count.hpp"

namespace tessary::runtime {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 20s;

std::unique_ptr<Runtime> make_runtime(std::size_t workers) {
  auto made = Runtime::create(workers);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Runtime>>(made));
  return std::move(std::get<std::unique_ptr<Runtime>>(made));
}

// Waits for `done` of a spawned task; nullopt when it did not come.
template <class T>
std::optional<Outcome<T>> await_spawn(Runtime& runtime, Task<T> task) {
  auto promise = std::make_shared<std::promise<Outcome<T>>>();
  auto future = promise->get_future();
  runtime.spawn(std::move(task),
                [promise](Outcome<T> outcome) { promise->set_value(std::move(outcome)); });
  if (future.wait_for(kWait) != std::future_status::ready) return std::nullopt;
  return future.get();
}

Task<EventLoop*> where_am_i() {
  co_return EventLoop::current();
}

TEST(Runtime, StartsAllItsWorkersUpFront) {
  auto runtime = make_runtime(3);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->size(), 3u);
  // Counted from the end: a sanitizer may start a thread of its own with the first one.
  const std::size_t with_workers = testing::thread_count();
  // Each worker runs its own loop on a thread of its own.
  std::set<EventLoop*> loops;
  for (std::size_t i = 0; i < runtime->size(); ++i) {
    std::promise<EventLoop*> seen;
    runtime->worker(i).post([&] { seen.set_value(EventLoop::current()); });
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(future.get(), &runtime->worker(i));
    loops.insert(&runtime->worker(i));
  }
  EXPECT_EQ(loops.size(), 3u);
  EXPECT_EQ(testing::thread_count(), with_workers);
  runtime.reset();
  EXPECT_EQ(testing::thread_count(), with_workers - 3);
}

TEST(Runtime, NeverHasFewerThanOneWorker) {
  auto runtime = make_runtime(0);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->size(), 1u);
}

// Holds the tasks that wait at it until the test lets them go, and knows where each waits.
class Gate {
 public:
  auto wait() {
    struct Awaiter {
      Gate& gate;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> task) {
        std::lock_guard lock(gate.mutex_);
        gate.waiting_.push_back({task, EventLoop::current()});
        gate.changed_.notify_all();
      }
      void await_resume() const noexcept {}
    };
    return Awaiter{*this};
  }

  // The loops of the tasks waiting, in the order they came; empty when not `count` came.
  std::vector<EventLoop*> await_waiting(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kWait, [&] { return waiting_.size() == count; })) return {};
    std::vector<EventLoop*> loops;
    for (const auto& [task, loop] : waiting_) loops.push_back(loop);
    return loops;
  }

  // Lets the first task waiting on `loop` go on, on that loop.
  bool release_one(EventLoop* loop) {
    std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->second != loop) continue;
      const std::coroutine_handle<> task = it->first;
      waiting_.erase(it);
      loop->post([task] { ResumeLoop::resume(task); });
      return true;
    }
    return false;
  }

  void release_all() {
    std::lock_guard lock(mutex_);
    for (const auto& [task, loop] : waiting_) loop->post([task] { ResumeLoop::resume(task); });
    waiting_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::coroutine_handle<>, EventLoop*>> waiting_;
};

Task<void> held(Gate& gate) {
  co_await gate.wait();
}

// Spawns tasks that wait at a gate and counts their ends; lets them all go when it goes.
class HeldTasks {
 public:
  HeldTasks(Runtime& runtime, Gate& gate) : runtime_(runtime), gate_(gate) {}
  ~HeldTasks() {
    gate_.release_all();
    std::unique_lock lock(mutex_);
    ended_changed_.wait_for(lock, kWait, [&] { return ended_ == spawned_; });
  }

  // Spawns `count` more, one after the other once the one before waits, and gives the worker
  // index of each.
  std::vector<std::size_t> spawn(std::size_t count) {
    std::vector<std::size_t> workers;
    for (std::size_t i = 0; i < count; ++i) {
      {
        std::lock_guard lock(mutex_);
        ++spawned_;
      }
      runtime_.spawn(held(gate_), [this](Outcome<void>) {
        std::lock_guard lock(mutex_);
        ++ended_;
        ended_changed_.notify_all();
      });
      const std::vector<EventLoop*> loops = gate_.await_waiting(++waiting_);
      if (loops.empty()) break;
      workers.push_back(index_of(loops.back()));
    }
    return workers;
  }

  // Lets one task of `worker` end and waits until its worker has done with it.
  bool end_one(std::size_t worker) {
    std::size_t ended_before = 0;
    {
      std::lock_guard lock(mutex_);
      ended_before = ended_;
    }
    if (!gate_.release_one(&runtime_.worker(worker))) return false;
    --waiting_;
    std::unique_lock lock(mutex_);
    if (!ended_changed_.wait_for(lock, kWait, [&] { return ended_ > ended_before; })) return false;
    lock.unlock();
    // The worker runs jobs one at a time: this one runs once the task's end has been counted.
    std::promise<void> flushed;
    runtime_.worker(worker).post([&] { flushed.set_value(); });
    return flushed.get_future().wait_for(kWait) == std::future_status::ready;
  }

 private:
  std::size_t index_of(EventLoop* loop) {
    for (std::size_t i = 0; i < runtime_.size(); ++i) {
      if (&runtime_.worker(i) == loop) return i;
    }
    return runtime_.size();
  }

  Runtime& runtime_;
  Gate& gate_;
  std::size_t waiting_ = 0;
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  std::size_t spawned_ = 0;
  std::size_t ended_ = 0;
};

std::vector<std::size_t> repeated(std::size_t worker, std::size_t count) {
  return std::vector<std::size_t>(count, worker);
}

constexpr std::size_t kFull = Runtime::kTasksBeforeNextWorker;

TEST(Runtime, FillsTheFirstWorkerUpToItsShareBeforeTheNext) {
  auto runtime = make_runtime(3);
  Gate gate;
  HeldTasks tasks(*runtime, gate);
  EXPECT_EQ(tasks.spawn(kFull), repeated(0, kFull));
  EXPECT_EQ(tasks.spawn(kFull), repeated(1, kFull));
  EXPECT_EQ(tasks.spawn(2), repeated(2, 2));
}

TEST(Runtime, PlacesOnTheLeastLoadedWorkerWhenAllAreFull) {
  auto runtime = make_runtime(3);
  Gate gate;
  HeldTasks tasks(*runtime, gate);
  ASSERT_EQ(tasks.spawn(3 * kFull).size(), 3 * kFull);
  EXPECT_EQ(tasks.spawn(6), (std::vector<std::size_t>{0, 1, 2, 0, 1, 2}));
  // Fewest now on the last worker.
  ASSERT_TRUE(tasks.end_one(2));
  ASSERT_TRUE(tasks.end_one(2));
  EXPECT_EQ(tasks.spawn(3), (std::vector<std::size_t>{2, 2, 0}));
}

TEST(Runtime, GivesTheFirstWorkerAgainThePlaceThatAnEndedTaskFreed) {
  auto runtime = make_runtime(3);
  Gate gate;
  HeldTasks tasks(*runtime, gate);
  ASSERT_EQ(tasks.spawn(kFull), repeated(0, kFull));
  ASSERT_EQ(tasks.spawn(2), repeated(1, 2));
  ASSERT_TRUE(tasks.end_one(0));
  EXPECT_EQ(tasks.spawn(2), (std::vector<std::size_t>{0, 1}));
}

Task<int> fails() {
  throw std::runtime_error("spawned");
  co_return 0;
}

Task<void> ends() {
  co_return;
}

TEST(Runtime, HandsTheOutcomeOfASpawnedTaskToItsCallback) {
  auto runtime = make_runtime(2);
  auto value = await_spawn(*runtime, where_am_i());
  ASSERT_TRUE(value);
  ASSERT_TRUE(*value);
  EXPECT_NE(value->value(), nullptr);  // it ran on a worker

  auto failure = await_spawn(*runtime, fails());
  ASSERT_TRUE(failure);
  ASSERT_FALSE(*failure);
  EXPECT_THROW(std::rethrow_exception(failure->failure()), std::runtime_error);

  auto nothing = await_spawn(*runtime, ends());
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(*nothing);
}

TEST(FallbackLoop, IsOneSharedLoopThatIsNoWorker) {
  auto runtime = make_runtime(1);
  EventLoop* const fallback = fallback_loop();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback_loop(), fallback);
  EXPECT_NE(fallback, &runtime->worker(0));
  std::promise<EventLoop*> seen;
  fallback->post([&] { seen.set_value(EventLoop::current()); });
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(future.get(), fallback);
}

TEST(Runtime, RaisesTheDescriptorLimitForItsSockets) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  if (limit.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  limit.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  auto runtime = make_runtime(1);
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, saved.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

// Threads started with a stack larger than the address space: every start fails.
class HugeThreadStacks {
 public:
  HugeThreadStacks() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 47);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~HugeThreadStacks() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_;
};

TEST(Runtime, GivesTheSystemsReasonWhenAWorkerCannotStart) {
  std::variant<std::unique_ptr<Runtime>, std::string> made;
  {
    HugeThreadStacks no_threads;
    made = Runtime::create(2);
  }
  ASSERT_TRUE(std::holds_alternative<std::string>(made));
  EXPECT_NE(std::get<std::string>(made).find("(os error "), std::string::npos)
      << std::get<std::string>(made);
}

}  // namespace
}  // namespace tessary::runtime
