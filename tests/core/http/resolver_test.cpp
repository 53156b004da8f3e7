// The resolver's sharing, bound, queue and deadlines, over a lookup of the test's own that blocks
// until the test lets it answer: what matters here is who waits for what, not the network.

#include "core/src/http/resolver.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/src/runtime/runtime.hpp"
#include "tests/support/cases.hpp"

namespace tessary::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using runtime::EventLoop;
using runtime::Outcome;
using runtime::Task;

// Upper bound on every wait the tests make for the other threads. Reaching it counts as a failure,
// not a hang.
constexpr auto kWait = 20s;
const std::vector<std::string> kAddresses = {"192.0.2.1", "2001:db8::1"};

// Far enough that no deadline of these tests passes unless it is meant to.
Clock::time_point far() {
  // Ordinary deadlines are one hour out, so only the deadlines the tests set to 50ms can expire.
  return Clock::now() + 1h;
}

// A lookup that counts its calls per name and answers once the test opens it.
class GatedLookup {
 public:
  // Records the call and the new number of concurrent callers, and raises the peak. It then
  // notifies await_running and blocks until open() is called. Once the gate is open, all later
  // calls return at once.
  platform::NameLookup operator()(const std::string& name) {
    std::unique_lock lock(mutex_);
    ++calls_[name];
    ++running_;
    max_running_ = std::max(max_running_, running_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --running_;
    return kAddresses;
  }
  // Wraps the gate as the resolver's lookup function. The gate must outlive every resolver that
  // uses it.
  Resolver::Lookup function() {
    return [this](const std::string& name) { return (*this)(name); };
  }
  // Whether `count` lookups are blocked in it at once within the bound.
  bool await_running(int count) {
    std::unique_lock lock(mutex_);
    // Returns false if fewer than `count` callers are blocked when kWait runs out.
    return changed_.wait_for(lock, kWait, [&] { return running_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int calls(const std::string& name) {
    std::lock_guard lock(mutex_);
    return calls_[name];
  }
  int max_running() {
    std::lock_guard lock(mutex_);
    return max_running_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> calls_;
  int running_ = 0;
  // Highest number of lookups ever blocked at the same time. This is how the bound on resolver
  // threads is checked.
  int max_running_ = 0;
  // Stays true once set; nothing closes the gate again.
  bool open_ = false;
};

std::unique_ptr<runtime::Runtime> make_runtime(std::size_t workers) {
  auto made = runtime::Runtime::create(workers);
  // A failed create is recorded by EXPECT_TRUE. std::get then throws, which ends the test.
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<runtime::Runtime>>(made));
  return std::move(std::get<std::unique_ptr<runtime::Runtime>>(made));
}

// What one waiter saw.
struct Seen {
  EventLoop* loop_before = nullptr;
  EventLoop* loop_after = nullptr;
  std::optional<Resolution> resolution;
};

// Records the event loop before and after the co_await, so the tests can check that the waiter was
// resumed on the same loop it suspended on.
Task<Seen> wait_for_name(const Resolver& resolver, std::string name, Clock::time_point deadline) {
  Seen seen;
  seen.loop_before = EventLoop::current();
  seen.resolution = co_await resolver.resolve(std::move(name), deadline);
  seen.loop_after = EventLoop::current();
  co_return seen;
}

// Waiters spawned on a runtime's workers; each is counted once it has been resumed.
class Waiters {
 public:
  Waiters(runtime::Runtime& runtime, const Resolver& resolver)
      : runtime_(runtime), resolver_(resolver) {}

  // Spawns one waiter; its index into seen().
  std::size_t spawn(const std::string& name, Clock::time_point deadline) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      // The slot is reserved under the lock before spawning, so the completion callback always has
      // an element to write into, even if it runs at once on another worker.
      index = seen_.size();
      seen_.emplace_back();
    }
    runtime_.spawn(wait_for_name(resolver_, name, deadline), [this, index](Outcome<Seen> seen) {
      std::lock_guard lock(mutex_);
      // Counts every resumption, not just the first, so the tests can detect a waiter that was
      // resumed twice.
      ++resumed_[index];
      seen_[index] = std::move(seen.value());
      done_.notify_all();
    });
    return index;
  }
  // Whether the waiters of `indexes` have all been resumed within the bound.
  bool await_resumed(const std::vector<std::size_t>& indexes) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, kWait, [&] {
      for (const std::size_t index : indexes) {
        if (!resumed_.contains(index)) return false;
      }
      return true;
    });
  }
  Seen seen(std::size_t index) {
    std::lock_guard lock(mutex_);
    return seen_[index];
  }
  // How often each waiter was resumed.
  std::map<std::size_t, int> resumed() {
    std::lock_guard lock(mutex_);
    return resumed_;
  }

 private:
  runtime::Runtime& runtime_;
  const Resolver& resolver_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<Seen> seen_;
  std::map<std::size_t, int> resumed_;
};

// Whether `resolver` has `count` live waiters for `name` within the bound.
bool await_waiting(const Resolver& resolver, const std::string& name, std::size_t count) {
  const auto deadline = Clock::now() + kWait;
  // Polls waiting_for every millisecond. It succeeds only when the count is exactly `count`, not
  // merely at least that many.
  while (resolver.waiting_for(name) != count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<std::size_t> indexes(std::size_t count) {
  std::vector<std::size_t> all(count);
  // Returns 0..count-1, the indexes spawn() hands out in order from an empty Waiters.
  for (std::size_t i = 0; i < count; ++i) all[i] = i;
  return all;
}

TEST(ResolverSharing, OneLookupServesEveryWaiterOfTheNameOnItsOwnLoop) {
  GatedLookup lookup;
  Resolver resolver(4, lookup.function());
  auto runtime = make_runtime(3);
  Waiters waiters(*runtime, resolver);
  constexpr std::size_t kWaiters = 24;  // four to a worker: spread over all three
  for (std::size_t i = 0; i < kWaiters; ++i) waiters.spawn("api.test", far());
  // All 24 must be registered for the name while the single lookup is still blocked. Only then is
  // it certain they all share one lookup.
  ASSERT_TRUE(await_waiting(resolver, "api.test", kWaiters));
  ASSERT_TRUE(lookup.await_running(1));
  EXPECT_EQ(lookup.calls("api.test"), 1);
  lookup.open();
  ASSERT_TRUE(waiters.await_resumed(indexes(kWaiters)));
  std::set<EventLoop*> loops;
  for (std::size_t i = 0; i < kWaiters; ++i) {
    const Seen seen = waiters.seen(i);
    ASSERT_TRUE(seen.resolution && *seen.resolution) << i;
    EXPECT_EQ(seen.resolution->value(), kAddresses);
    EXPECT_NE(seen.loop_before, nullptr);
    EXPECT_EQ(seen.loop_after, seen.loop_before) << i;
    loops.insert(seen.loop_before);
  }
  // Three distinct loops show that the waiters were spread over every worker and each was resumed
  // on its own.
  EXPECT_EQ(loops.size(), 3u);
  for (const auto& [index, count] : waiters.resumed()) EXPECT_EQ(count, 1) << index;
  EXPECT_EQ(lookup.calls("api.test"), 1);
}

TEST(ResolverSharing, KeepsNothingOnceTheLookupHasEnded) {
  GatedLookup lookup;
  // Opened first, so each lookup answers at once and nothing stays in flight between rounds.
  lookup.open();
  Resolver resolver(4, lookup.function());
  for (int i = 1; i <= 3; ++i) {
    const Seen seen = runtime::sync_wait(wait_for_name(resolver, "api.test", far()));
    ASSERT_TRUE(seen.resolution && *seen.resolution);
    // The count rises by one each round: once a lookup has ended, its answer is not reused by the
    // next resolve.
    EXPECT_EQ(lookup.calls("api.test"), i);
  }
}

TEST(ResolverBound, RunsAtMostItsThreadsAtOnceAndQueuesTheRest) {
  GatedLookup lookup;
  Resolver resolver(2, lookup.function());
  auto runtime = make_runtime(1);
  Waiters waiters(*runtime, resolver);
  const std::vector<std::string> names = {"a.test", "b.test", "c.test", "d.test", "e.test"};
  for (const std::string& name : names) waiters.spawn(name, far());
  // All five names have a waiter, but only two lookups can be blocked at once. The other three
  // must be queued, not running.
  for (const std::string& name : names) ASSERT_TRUE(await_waiting(resolver, name, 1)) << name;
  ASSERT_TRUE(lookup.await_running(2));
  lookup.open();
  ASSERT_TRUE(waiters.await_resumed(indexes(names.size())));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Seen seen = waiters.seen(i);
    ASSERT_TRUE(seen.resolution && *seen.resolution) << names[i];
    EXPECT_EQ(lookup.calls(names[i]), 1) << names[i];
  }
  // A peak of exactly 2 shows the bound was both reached and never exceeded.
  EXPECT_EQ(lookup.max_running(), 2);
}

TEST(ResolverDeadline, EachWaiterGivesUpAloneAndLaterWaitersJoinTheRunningLookup) {
  GatedLookup lookup;
  Resolver resolver(4, lookup.function());
  auto runtime = make_runtime(2);
  Waiters waiters(*runtime, resolver);
  const std::size_t patient = waiters.spawn("api.test", far());
  // Both wait on one blocked lookup. Only the 50ms deadline can expire while the gate is closed.
  const std::size_t hasty = waiters.spawn("api.test", Clock::now() + 50ms);
  ASSERT_TRUE(lookup.await_running(1));
  ASSERT_TRUE(waiters.await_resumed({hasty}));
  const Seen gave_up = waiters.seen(hasty);
  ASSERT_TRUE(gave_up.resolution);
  ASSERT_FALSE(*gave_up.resolution);
  EXPECT_EQ(gave_up.resolution->error(), ResolveFailure::Timeout);
  // The timed-out waiter is also resumed on its own loop.
  EXPECT_EQ(gave_up.loop_after, gave_up.loop_before);

  // The lookup goes on for those still waiting, and whoever comes meanwhile joins it.
  const std::size_t late = waiters.spawn("api.test", far());
  // Two live waiters, patient and late, show that the hasty waiter left the count and the late one
  // joined the running lookup instead of starting another.
  ASSERT_TRUE(await_waiting(resolver, "api.test", 2));
  lookup.open();
  ASSERT_TRUE(waiters.await_resumed({patient, late}));
  for (const std::size_t index : {patient, late}) {
    const Seen seen = waiters.seen(index);
    ASSERT_TRUE(seen.resolution && *seen.resolution) << index;
    EXPECT_EQ(seen.resolution->value(), kAddresses);
  }
  // A single call served all three waiters, including the one that gave up.
  EXPECT_EQ(lookup.calls("api.test"), 1);
  for (const auto& [index, count] : waiters.resumed()) EXPECT_EQ(count, 1) << index;
}

TEST(ResolverDeadline, AQueuedLookupThatNobodyWaitsForAnyMoreIsNeverMade) {
  GatedLookup lookup;
  Resolver resolver(1, lookup.function());
  auto runtime = make_runtime(1);
  Waiters waiters(*runtime, resolver);
  // With one resolver thread, this lookup occupies it until the gate opens.
  const std::size_t first = waiters.spawn("a.test", far());
  ASSERT_TRUE(lookup.await_running(1));
  // b.test is queued behind a.test and times out before the thread is free.
  const std::size_t queued = waiters.spawn("b.test", Clock::now() + 50ms);
  ASSERT_TRUE(waiters.await_resumed({queued}));
  ASSERT_FALSE(*waiters.seen(queued).resolution);
  EXPECT_EQ(waiters.seen(queued).resolution->error(), ResolveFailure::Timeout);
  lookup.open();
  // Queued behind the dropped one on the single thread: once it is answered, that one has gone.
  const std::size_t after = waiters.spawn("c.test", far());
  ASSERT_TRUE(waiters.await_resumed({first, after}));
  EXPECT_TRUE(*waiters.seen(after).resolution);
  // Zero calls for b.test: the queued lookup was dropped once its only waiter left.
  EXPECT_EQ(lookup.calls("b.test"), 0);
}

struct FailureCase {
  const char* name;
  // Builds the lookup's result, or throws, each time the resolver calls it.
  std::function<platform::NameLookup()> lookup;
  ResolveFailure failure;
};

class ResolverFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ResolverFailures, ReachTheWaiterWithTheirReason) {
  const FailureCase& row = GetParam();
  // Captured by reference: GetParam returns a reference to the parameter, which outlives this
  // synchronous resolve.
  Resolver resolver(1, [&row](const std::string&) { return row.lookup(); });
  const Seen seen = runtime::sync_wait(wait_for_name(resolver, "api.test", far()));
  ASSERT_TRUE(seen.resolution);
  ASSERT_FALSE(*seen.resolution);
  EXPECT_EQ(seen.resolution->error(), row.failure);
}

platform::NameLookup failing(platform::NameLookupFailure failure) {
  // Converts the failure code into a NameLookup result.
  return failure;
}

// NoSuchName and NoAnswer keep their own reasons. Failed, OutOfMemory and a thrown exception all
// reach the waiter as LookupFailed.
const FailureCase kFailureCases[] = {
    {"NoSuchName", [] { return failing(platform::NameLookupFailure::NoSuchName); },
     ResolveFailure::NoSuchName},
    {"NoAnswer", [] { return failing(platform::NameLookupFailure::NoAnswer); },
     ResolveFailure::NoAnswer},
    {"Failed", [] { return failing(platform::NameLookupFailure::Failed); },
     ResolveFailure::LookupFailed},
    {"OutOfMemory", [] { return failing(platform::NameLookupFailure::OutOfMemory); },
     ResolveFailure::LookupFailed},
    {"Throws", []() -> platform::NameLookup { throw std::runtime_error("lookup broke"); },
     ResolveFailure::LookupFailed},
};

INSTANTIATE_TEST_SUITE_P(Lookups, ResolverFailures, ::testing::ValuesIn(kFailureCases),
                         testing::case_name<FailureCase>);

TEST(ResolverThreads, NoThreadToBeHadFailsTheLookup) {
  GatedLookup lookup;
  lookup.open();
  // With zero threads the resolver cannot run any lookup. The waiter gets NoThread and the gate
  // records no call.
  Resolver resolver(0, lookup.function());
  const Seen seen = runtime::sync_wait(wait_for_name(resolver, "api.test", far()));
  ASSERT_FALSE(*seen.resolution);
  EXPECT_EQ(seen.resolution->error(), ResolveFailure::NoThread);
  EXPECT_EQ(lookup.calls("api.test"), 0);
}

}  // namespace
}  // namespace tessary::http
