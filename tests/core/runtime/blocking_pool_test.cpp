/*
 * Tests a bounded pool of threads for blocking jobs, and off_worker, which moves a task's blocking
 * step onto that pool and then resumes the task. The coroutine tests spawn a Task on a one-worker
 * Runtime and record which EventLoop and thread are current before and after the awaited step. The
 * pool tests submit jobs that park in a Latch, so the test can count started threads while those
 * jobs block. Latch counts arrivals and wakes its waiters on each one, so a test can wait for the
 * expected number of jobs before it opens the gate.
 */
#include "core/src/runtime/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/src/runtime/runtime.hpp"

namespace tessary::runtime {
namespace {

using namespace std::chrono_literals;

// Upper bound on every wait in this file: long enough for a slow machine, and finite so a deadlock
// fails the test instead of hanging it.
constexpr auto kWait = 20s;

std::unique_ptr<Runtime> make_runtime(std::size_t workers) {
  auto made = Runtime::create(workers);
  // A failed creation is reported here, and std::get below then throws bad_variant_access rather
  // than returning a null runtime.
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Runtime>>(made));
  return std::move(std::get<std::unique_ptr<Runtime>>(made));
}

// Jobs wait here until the test opens it.
class Latch {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    // Arrivals notify as well, so await_waiting sees the count rise while the gate is still
    // closed.
    ++waiting_;
    changed_.notify_all();
    // The predicate is checked before sleeping, so a job that arrives after open() passes straight
    // through.
    changed_.wait(lock, [this] { return open_; });
  }
  bool await_waiting(int count) {
    std::unique_lock lock(mutex_);
    // Returns false if fewer than `count` jobs arrived within kWait; more arrivals than `count`
    // also satisfy it.
    return changed_.wait_for(lock, kWait, [&] { return waiting_ >= count; });
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// Waits, in bounded steps, until the pool holds `count` threads.
bool await_threads(const BlockingPool& pool, std::size_t count) {
  // At most 2000 sleeps of 10ms, about 20 seconds, which matches kWait.
  for (int i = 0; i < 2000 && pool.threads() != count; ++i) std::this_thread::sleep_for(10ms);
  return pool.threads() == count;
}

// Records where a task ran: the loop and thread before the off_worker step, the thread the step
// ran on, and the loop current once the task resumed.
struct Where {
  EventLoop* loop_before = nullptr;
  EventLoop* loop_after = nullptr;
  std::thread::id thread_before;
  std::thread::id thread_of_step;
};

Task<Where> step_off_worker(BlockingPool& pool) {
  Where where{EventLoop::current(), nullptr, std::this_thread::get_id(), {}};
  where.thread_of_step = co_await off_worker(pool, [] { return std::this_thread::get_id(); });
  where.loop_after = EventLoop::current();
  co_return where;
}

// With one worker, the task must both start and resume on worker(0), while the step runs on
// another thread.
TEST(OffWorker, RunsTheStepOnThePoolAndResumesOnTheTasksOwnLoop) {
  auto runtime = make_runtime(1);
  BlockingPool pool(2, 1s);
  std::promise<Where> seen;
  runtime->spawn(step_off_worker(pool),
                 [&](Outcome<Where> where) { seen.set_value(std::move(where.value())); });
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
  const Where where = future.get();
  EXPECT_EQ(where.loop_before, &runtime->worker(0));
  EXPECT_EQ(where.loop_after, &runtime->worker(0));
  EXPECT_NE(where.thread_of_step, where.thread_before);
}

Task<int> blocked_step(BlockingPool& pool, Latch& latch) {
  co_return co_await off_worker(pool, [&latch] {
    latch.wait();
    return 7;
  });
}

Task<int> quick_task() {
  co_return 1;
}

TEST(OffWorker, TheWorkerGoesOnWithItsOtherTasksWhileAStepBlocks) {
  auto runtime = make_runtime(1);
  // A bound of 1 means the blocked step occupies the only pool thread for the whole test.
  BlockingPool pool(1, 1s);
  Latch latch;
  std::promise<int> slow;
  runtime->spawn(blocked_step(pool, latch), [&](Outcome<int> v) { slow.set_value(v.value()); });
  // Once the step is inside the latch, the worker has handed it off, so the quick task is spawned
  // only after that.
  ASSERT_TRUE(latch.await_waiting(1));
  // Same worker, spawned behind the blocked one: it ends while the step still blocks.
  std::promise<int> quick;
  runtime->spawn(quick_task(), [&](Outcome<int> v) { quick.set_value(v.value()); });
  auto quick_done = quick.get_future();
  ASSERT_EQ(quick_done.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(quick_done.get(), 1);
  // The step is still blocked, which shows that the quick task did not wait for it.
  EXPECT_EQ(latch.waiting(), 1);
  latch.open();
  auto slow_done = slow.get_future();
  ASSERT_EQ(slow_done.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(slow_done.get(), 7);
}

TEST(OffWorker, HandsOnTheStepsException) {
  BlockingPool pool(1, 1s);
  auto throwing = [&pool]() -> Task<int> {
    co_return co_await off_worker(pool, []() -> int { throw std::runtime_error("step failed"); });
  };
  // The exception is thrown on a pool thread, rethrown at the co_await, and then thrown out of
  // sync_wait.
  EXPECT_THROW(sync_wait(throwing()), std::runtime_error);
}

TEST(OffWorker, RunsTheStepOnTheCallersThreadWhenThePoolHasNoThreads) {
  BlockingPool none(0, 1s);
  // A pool bound to zero threads refuses every job, so off_worker runs the step inline instead.
  EXPECT_FALSE(none.submit([] {}));
  const Where where = sync_wait(step_off_worker(none));
  EXPECT_EQ(where.thread_of_step, std::this_thread::get_id());
}

TEST(BlockingPool, StartsThreadsOnlyUpToItsBoundAndQueuesTheRest) {
  // With a bound of 3, ten blocking jobs are all accepted: three start threads and seven wait in
  // the queue.
  BlockingPool pool(3, 5s);
  Latch latch;
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      latch.wait();
      ++ran;
    }));
  }
  // Only three jobs can reach the latch, because the other seven stay queued until a thread is
  // free.
  ASSERT_TRUE(latch.await_waiting(3));
  EXPECT_EQ(pool.threads(), 3u);
  EXPECT_EQ(latch.waiting(), 3);
  latch.open();
  for (int i = 0; i < 2000 && ran.load() != 10; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ran.load(), 10);
  // The three existing threads ran the queued jobs, and no fourth thread was started.
  EXPECT_EQ(pool.threads(), 3u);
}

TEST(BlockingPool, ReusesAnIdleThreadAndEndsItAfterIdling) {
  BlockingPool pool(4, 100ms);
  for (int i = 0; i < 5; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(pool.submit([&] { done.set_value(); }));
    ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
    // The job has run but its thread may not be idle yet: at most it is the one more.
    EXPECT_LE(pool.threads(), 2u);
  }
  // With a 100ms second argument, every idle thread ends well within the polling bound.
  EXPECT_TRUE(await_threads(pool, 0));
  // A job after the last thread ended starts one again.
  std::promise<void> again;
  ASSERT_TRUE(pool.submit([&] { again.set_value(); }));
  EXPECT_EQ(again.get_future().wait_for(kWait), std::future_status::ready);
}

TEST(BlockingPool, ThreadsFinishTheQueuedJobsWhenThePoolGoes) {
  Latch latch;
  // The counter is shared so that jobs which outlive the pool's scope still hold it. The latch is
  // used only while the loop below waits for all three jobs.
  auto ran = std::make_shared<std::atomic<int>>(0);
  {
    BlockingPool pool(1, 10s);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(pool.submit([&latch, ran] {
        latch.wait();
        ++*ran;
      }));
    }
    ASSERT_TRUE(latch.await_waiting(1));
  }
  // Destroying the pool returned while a job was still blocked in the latch. Opening it lets that
  // thread finish all three jobs, including the two queued behind it.
  latch.open();
  for (int i = 0; i < 2000 && ran->load() != 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ran->load(), 3);
}

}  // namespace
}  // namespace tessary::runtime
