/*
 * Tests the lazy coroutine Task and sync_wait: values, move-only results, failures passed to the
 * awaiter, frame lifetime, and long or deep chains of awaits. Each test builds Task coroutines and
 * drives the outer one from the test thread with sync_wait. sync_wait starts that task and blocks
 * until it ends, even when it ends on another thread. Shared-pointer use counts show when a
 * coroutine frame, which holds copies of its arguments, is freed.
 */
#include "core/src/runtime/task.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessary::runtime {
namespace {

Task<int> answer(int value) {
  co_return value;
}

Task<int> sum_of(int a, int b) {
  const int x = co_await answer(a);
  const int y = co_await answer(b);
  co_return x + y;
}

TEST(Task, GivesTheValueOfItsBody) {
  EXPECT_EQ(sync_wait(sum_of(2, 3)), 5);
}

Task<std::unique_ptr<std::string>> boxed(std::string text) {
  co_return std::make_unique<std::string>(std::move(text));
}

Task<std::string> unboxed() {
  // The result is move-only, so the await must move it out of the finished task.
  std::unique_ptr<std::string> box = co_await boxed("moved");
  co_return *box;
}

TEST(Task, HandsOnAValueThatCannotBeCopied) {
  EXPECT_EQ(sync_wait(unboxed()), "moved");
}

Task<void> record(std::vector<int>& log, int value) {
  log.push_back(value);
  co_return;
}

Task<void> record_twice(std::vector<int>& log) {
  co_await record(log, 1);
  co_await record(log, 2);
}

TEST(Task, StartsOnlyWhenAwaited) {
  std::vector<int> log;
  // Creating the task runs none of its body.
  Task<void> task = record_twice(log);
  EXPECT_TRUE(log.empty());
  sync_wait(std::move(task));
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
}

Task<int> fail(std::string why) {
  // The body starts only when it is awaited, so this throw happens then and is rethrown at the
  // co_await.
  throw std::runtime_error(why);
  // Never reached, but its presence makes the function a coroutine.
  co_return 0;
}

Task<void> fail_void() {
  throw std::logic_error("void");
  co_return;
}

Task<std::string> catch_at_the_await() {
  std::string seen;
  try {
    const int never = co_await fail("inner");
    seen = std::to_string(never);
  } catch (const std::runtime_error& e) {
    seen = e.what();
  }
  // The awaiting task goes on after the failure it caught.
  const int after = co_await answer(4);
  co_return seen + std::to_string(after);
}

TEST(Task, RethrowsAFailureAtTheAwait) {
  EXPECT_EQ(sync_wait(catch_at_the_await()), "inner4");
}

Task<int> pass_on_failure() {
  const int value = co_await fail("outer");
  co_return value + 1;
}

TEST(Task, PassesAnUncaughtFailureToTheAwaiter) {
  EXPECT_THROW(sync_wait(pass_on_failure()), std::runtime_error);
  EXPECT_THROW(sync_wait(fail_void()), std::logic_error);
}

Task<long> count_in_a_loop(int times) {
  long total = 0;
  for (int i = 0; i < times; ++i) {
    const int one = co_await answer(1);
    total += one;
  }
  co_return total;
}

Task<int> depth(int levels) {
  if (levels == 0) co_return 0;
  // Each level awaits the one below it, so all 100000 frames are suspended before the innermost
  // one ends.
  const int below = co_await depth(levels - 1);
  co_return below + 1;
}

// Each await below completes at once; a resume nested in the last one's would overflow the stack.
TEST(Task, AwaitsManyTasksThatEndAtOnceWithoutGrowingTheStack) {
  EXPECT_EQ(sync_wait(count_in_a_loop(100'000)), 100'000);
}

TEST(Task, NestsADeepChainWithoutGrowingTheStack) {
  EXPECT_EQ(sync_wait(depth(100'000)), 100'000);
}

Task<int> holding(std::shared_ptr<int> kept, bool& ran) {
  ran = true;
  co_return *kept;
}

TEST(Task, DestroyingOneThatNeverRanFreesItsFrame) {
  auto kept = std::make_shared<int>(7);
  bool ran = false;
  {
    Task<int> task = holding(kept, ran);
    EXPECT_EQ(kept.use_count(), 2);  // the frame holds its own copy of the argument
  }
  // Destroying the task that never started freed its frame and the frame's copy.
  EXPECT_EQ(kept.use_count(), 1);
  EXPECT_FALSE(ran);
}

TEST(Task, FreesItsFrameOnceItHasEndedAndBeenAwaited) {
  auto kept = std::make_shared<int>(7);
  bool ran = false;
  EXPECT_EQ(sync_wait(holding(kept, ran)), 7);
  EXPECT_TRUE(ran);
  // The frame was freed once sync_wait had taken its value.
  EXPECT_EQ(kept.use_count(), 1);
}

// Resumes its awaiter on a thread of its own.
struct ResumeOnNewThread {
  std::thread* thread;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiter) const {
    // The pointer is copied out first: once the new thread resumes the awaiter, this awaiter
    // object may already be gone.
    std::thread* const out = thread;
    *out = std::thread([awaiter] { awaiter.resume(); });
  }
  void await_resume() const noexcept {}
};

Task<std::thread::id> end_elsewhere(std::thread* resumer) {
  // The rest of this body, including its co_return, runs on the new thread.
  co_await ResumeOnNewThread{resumer};
  co_return std::this_thread::get_id();
}

TEST(SyncWait, BlocksUntilATaskThatEndsOnAnotherThread) {
  std::thread resumer;
  const std::thread::id ended_on = sync_wait(end_elsewhere(&resumer));
  EXPECT_NE(ended_on, std::this_thread::get_id());
  // Joined only after sync_wait returns, because the resumer thread may still be finishing when
  // the value arrives.
  resumer.join();
}

}  // namespace
}  // namespace tessary::runtime
