#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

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

TEST(Runtime, SpreadsSpawnedTasksOverTheWorkersInTurn) {
  auto runtime = make_runtime(3);
  std::map<EventLoop*, int> tasks_per_worker;
  for (int i = 0; i < 9; ++i) {
    auto outcome = await_spawn(*runtime, where_am_i());
    ASSERT_TRUE(outcome && *outcome);
    ++tasks_per_worker[outcome->value()];
  }
  ASSERT_EQ(tasks_per_worker.size(), 3u);
  for (const auto& [loop, tasks] : tasks_per_worker) EXPECT_EQ(tasks, 3);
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
