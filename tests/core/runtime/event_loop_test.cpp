/*
 * Tests a single-threaded event loop: jobs posted from many threads, timers, descriptor watches
 * and how stopping works. For each test, the Loop fixture runs the loop on its own thread, stops
 * and joins it in TearDown, and then closes every descriptor recorded in fds_. on_loop posts a job
 * and blocks until it has run. That puts setup on the loop's thread, where current(), watch and
 * the timer calls are made. It also works as a barrier, because the loop keeps posting order, so
 * once on_loop returns every job posted earlier has run. The wakeup counter shows when a post
 * interrupts a sleeping loop and when it does not.
 */
#include "core/src/runtime/event_loop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessary::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 20s;

std::unique_ptr<EventLoop> make_loop() {
  auto made = EventLoop::create();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<EventLoop>>(made));
  return std::move(std::get<std::unique_ptr<EventLoop>>(made));
}

// A loop running on a thread of its own for the length of a test.
class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = make_loop();
    // run() blocks this thread until TearDown calls stop().
    thread_ = std::thread([this] { loop_->run(); });
  }
  void TearDown() override {
    loop_->stop();
    thread_.join();
    // Descriptors are closed only after the loop thread has been joined, so no handler can still
    // be using one.
    for (int fd : fds_) ::close(fd);
  }

  // Runs `job` on the loop and waits for it.
  void on_loop(std::function<void()> job) {
    std::promise<void> done;
    // done is set after the job, so the caller waiting on it also sees everything the job wrote.
    loop_->post([&] {
      job();
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
  }

  // A pipe whose ends the fixture closes: {read end, write end}.
  std::pair<int, int> pipe() {
    int ends[2];
    // O_CLOEXEC keeps both ends from being inherited by an exec'd child.
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    fds_.push_back(ends[0]);
    fds_.push_back(ends[1]);
    return {ends[0], ends[1]};
  }

  std::unique_ptr<EventLoop> loop_;
  std::thread thread_;
  std::vector<int> fds_;
};

TEST_F(Loop, RunsPostedJobsInTheOrderTheyWerePosted) {
  constexpr int kThreads = 4, kJobs = 2000;
  std::mutex post_order;
  int next = 0;
  std::vector<int> ran;  // written on the loop's thread only
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kJobs; ++i) {
        // The lock makes taking a number and posting it one step, so the numbers are posted in
        // increasing order across all four threads. The loop must then run them in that same
        // order.
        std::lock_guard lock(post_order);
        loop_->post([&ran, n = next++] { ran.push_back(n); });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  // This job is queued behind all 8000 others, so ran is complete when it is read below.
  on_loop([] {});
  ASSERT_EQ(ran.size(), std::size_t{kThreads * kJobs});
  for (int i = 0; i < kThreads * kJobs; ++i) ASSERT_EQ(ran[i], i);
}

TEST_F(Loop, KnowsItselfOnItsThreadOnly) {
  // Called on the test thread, which runs no loop.
  EXPECT_EQ(EventLoop::current(), nullptr);
  EventLoop* seen = nullptr;
  on_loop([&] { seen = EventLoop::current(); });
  EXPECT_EQ(seen, loop_.get());
}

TEST_F(Loop, PostsToABusyLoopWakeItNot) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  loop_->post([&] {
    entered.set_value();
    released.wait();
  });
  ASSERT_EQ(entered.get_future().wait_for(kWait), std::future_status::ready);
  // Read while the loop is held inside the first job, so each post below arrives while the loop is
  // busy.
  const std::uint64_t before = loop_->wakeups();
  int ran = 0;
  for (int i = 0; i < 1000; ++i) loop_->post([&ran] { ++ran; });
  std::promise<void> all_ran;
  loop_->post([&] { all_ran.set_value(); });
  release.set_value();
  ASSERT_EQ(all_ran.get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(ran, 1000);
  // None of the 1001 posts added a wakeup, because the loop was running a job rather than
  // sleeping.
  EXPECT_EQ(loop_->wakeups(), before);
}

TEST_F(Loop, APostFromAnotherThreadWakesTheSleepingLoop) {
  // Nothing else would end the loop's wait: no timer, no descriptor.
  for (int i = 0; i < 3; ++i) {
    // Gives the loop time to fall back asleep, so the post below has to wake it.
    std::this_thread::sleep_for(20ms);
    on_loop([] {});
  }
  // An upper bound only: each on_loop returning already shows the wait ended, and no post may cost
  // more than one wakeup.
  EXPECT_LE(loop_->wakeups(), 3u);
}

TEST_F(Loop, FiresTimersInDeadlineOrderAndNotEarly) {
  struct Fired {
    std::string name;
    Clock::duration early;  // how long before its delay it fired: never positive
  };
  std::vector<Fired> fired;  // on the loop's thread until `last`
  std::promise<void> last;
  on_loop([&] {
    auto start = [&](std::string name, std::chrono::milliseconds delay) {
      const Clock::time_point started = Clock::now();
      return loop_->start_timer(delay, [&, name, started, delay] {
        // early is the deadline minus the firing time. For example, a 10ms timer started at t and
        // fired at t+12ms gives -2ms, which passes the check below.
        fired.push_back({name, started + delay - Clock::now()});
        if (name == "last") last.set_value();
      });
    };
    // Started before the others and due long after them.
    start("late", 10'000ms);
    start("zero", 0ms);
    start("ten", 10ms);
    const auto cancelled = start("cancelled", 20ms);
    start("last", 40ms);
    // All timers are started inside this one loop job, so cancelling here comes before "cancelled"
    // could fire.
    loop_->cancel_timer(cancelled);
    loop_->cancel_timer(cancelled);  // once more: ignored
  });
  ASSERT_EQ(last.get_future().wait_for(kWait), std::future_status::ready);
  std::vector<std::string> order;
  for (const Fired& f : fired) {
    order.push_back(f.name);
    EXPECT_LE(f.early, Clock::duration::zero()) << f.name;
  }
  // "late" is missing because the loop stops long before 10s pass, and "cancelled" is missing even
  // though it was cancelled twice.
  EXPECT_EQ(order, (std::vector<std::string>{"zero", "ten", "last"}));
}

TEST_F(Loop, CallsTheHandlerOfADescriptorThatBecomesReadable) {
  const auto [in, out] = pipe();
  std::promise<char> received;
  on_loop([&, in = in] {
    // The handler removes its own watch after reading one byte, so it runs only once.
    ASSERT_TRUE(loop_->watch(in, Interest::Read, [&, in](const Readiness& ready) {
      char byte = 0;
      EXPECT_TRUE(ready.readable);
      EXPECT_EQ(::read(in, &byte, 1), 1);
      loop_->unwatch(in);
      received.set_value(byte);
    }));
  });
  // This write from the test thread makes `in` readable, and the loop then calls the handler.
  ASSERT_EQ(::write(out, "x", 1), 1);
  auto got = received.get_future();
  ASSERT_EQ(got.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(got.get(), 'x');
}

TEST_F(Loop, ChangesWhatADescriptorIsWatchedFor) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  fds_.push_back(pair[0]);
  fds_.push_back(pair[1]);
  std::promise<void> writable;
  int calls = 0;
  on_loop([&] {
    // Nothing to read: this handler waits until the change below.
    ASSERT_TRUE(loop_->watch(pair[0], Interest::Read, [&](const Readiness& ready) {
      ++calls;
      // After the change only Write is watched, and an empty socket is writable at once.
      EXPECT_TRUE(ready.writable);
      loop_->unwatch(pair[0]);
      writable.set_value();
    }));
    EXPECT_TRUE(loop_->watching(pair[0]));
  });
  on_loop([&] { ASSERT_TRUE(loop_->change(pair[0], Interest::Write)); });
  ASSERT_EQ(writable.get_future().wait_for(kWait), std::future_status::ready);
  on_loop([&] {
    EXPECT_FALSE(loop_->watching(pair[0]));
    // change fails on a descriptor that is no longer watched; it does not add it back.
    EXPECT_FALSE(loop_->change(pair[0], Interest::Read));
  });
  EXPECT_EQ(calls, 1);
}

TEST_F(Loop, AHandlerCanReplaceItself) {
  const auto [in, out] = pipe();
  std::vector<std::string> log;
  std::promise<void> done;
  // Both bytes are written up front, so the pipe is still readable after the first handler reads
  // one.
  ASSERT_EQ(::write(out, "ab", 2), 2);
  on_loop([&, in = in] {
    loop_->watch(in, Interest::Read, [&, in](const Readiness&) {
      char byte = 0;
      EXPECT_EQ(::read(in, &byte, 1), 1);
      log.push_back(std::string("first ") + byte);
      // Calling watch again from inside the handler replaces it, and the next readiness goes to
      // the new handler.
      loop_->watch(in, Interest::Read, [&, in](const Readiness&) {
        char next = 0;
        EXPECT_EQ(::read(in, &next, 1), 1);
        log.push_back(std::string("second ") + next);
        loop_->unwatch(in);
        done.set_value();
      });
    });
  });
  ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(log, (std::vector<std::string>{"first a", "second b"}));
}

TEST_F(Loop, ADescriptorUnwatchedInTheSameBatchIsNotHandled) {
  const auto [in_a, out_a] = pipe();
  const auto [in_b, out_b] = pipe();
  ASSERT_EQ(::write(out_a, "a", 1), 1);
  ASSERT_EQ(::write(out_b, "b", 1), 1);
  int calls = 0;
  std::promise<void> later;
  on_loop([&, in_a = in_a, in_b = in_b] {
    // Both are ready in the same batch; whichever runs first unwatches both.
    auto handler = [&, in_a, in_b](const Readiness&) {
      ++calls;
      loop_->unwatch(in_a);
      loop_->unwatch(in_b);
    };
    loop_->watch(in_a, Interest::Read, handler);
    loop_->watch(in_b, Interest::Read, handler);
    // Two more turns of the loop, in which the still readable pipes must stay unhandled.
    loop_->post([&] { loop_->post([&] { later.set_value(); }); });
  });
  ASSERT_EQ(later.get_future().wait_for(kWait), std::future_status::ready);
  // Both pipes were ready, yet the handler ran once: unwatching the other descriptor took effect
  // within the same batch.
  EXPECT_EQ(calls, 1);
}

TEST_F(Loop, RefusesADescriptorTheSystemCannotWatch) {
  // A regular file cannot be watched by the system, so watch returns false and records nothing.
  const int file = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  fds_.push_back(file);
  on_loop([&] {
    EXPECT_FALSE(loop_->watch(file, Interest::Read, [](const Readiness&) {}));
    EXPECT_FALSE(loop_->watching(file));
    // A negative descriptor is refused as well.
    EXPECT_FALSE(loop_->watch(-1, Interest::Read, [](const Readiness&) {}));
  });
}

TEST(LoopStop, RunsTheJobsPostedBeforeItThenReturns) {
  auto loop = make_loop();
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) loop->post([&ran, i] { ran.push_back(i); });
  // stop() before run(): run handles the three queued jobs and then returns instead of waiting.
  loop->stop();
  loop->run();  // on this thread: returns at once after the three jobs
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  // Once run returns, current() is cleared again on the thread that ran it.
  EXPECT_EQ(EventLoop::current(), nullptr);
}

}  // namespace
}  // namespace tessary::runtime
