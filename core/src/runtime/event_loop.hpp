#pragma once

// The event loop of one thread: jobs posted from any thread, timers, and handlers run when a
// descriptor becomes ready. It sleeps in the poller when there is nothing to do, and a post
// wakes it only then.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/platform/platform_events.hpp"

namespace tessary::runtime {

using platform::Interest;
using platform::Readiness;
using platform::Socket;

// State that another part keeps per loop (the transfers' driver). The loop owns it and
// destroys it on its own thread when it stops, while the loop can still be used.
class LoopDriver {
 public:
  virtual ~LoopDriver() = default;
};

class EventLoop {
 public:
  using Job = std::function<void()>;
  using ReadyHandler = std::function<void(const Readiness&)>;
  using TimerId = std::uint64_t;

  // A loop that no thread runs yet, or the operating system's description of the fault.
  static std::variant<std::unique_ptr<EventLoop>, std::string> create();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The loop that the calling thread runs, or null on a thread that runs none.
  static EventLoop* current();

  // Runs the loop on the calling thread until `stop`; the jobs posted before `stop` still run.
  void run();
  // Any thread.
  void stop();
  // Runs `job` on the loop's thread after the jobs posted before it. Any thread. A job must
  // not let an exception escape.
  void post(Job job);
  // How often a post or a stop had to wake the sleeping loop.
  std::uint64_t wakeups() const { return wakeups_.load(std::memory_order_relaxed); }

  // The rest is for the loop's own thread only.

  // Runs `job` once, `delay` from now (rounded up to whole milliseconds).
  TimerId start_timer(std::chrono::milliseconds delay, Job job);
  // A timer that has fired or was cancelled is ignored.
  void cancel_timer(TimerId id);

  // Calls `handler` whenever `fd` is ready for `interest` (for as long as it stays ready), until
  // `unwatch`. Watching a descriptor again replaces its handler. False when the system refuses.
  bool watch(Socket fd, Interest interest, ReadyHandler handler);
  // Changes what a watched descriptor is watched for; false when it is not watched or the
  // system refuses.
  bool change(Socket fd, Interest interest);
  bool watching(Socket fd) const { return watches_.contains(fd); }
  // A handler may unwatch its own descriptor or any other, also while the loop is handling a
  // batch of readiness: a descriptor unwatched is not handled any more.
  void unwatch(Socket fd);

  std::unique_ptr<LoopDriver>& driver() { return driver_; }

 private:
  using Clock = std::chrono::steady_clock;

  struct Watch {
    Socket fd;
    bool active;
    ReadyHandler handler;
  };

  explicit EventLoop(std::unique_ptr<platform::Poller> poller) : poller_(std::move(poller)) {}
  void run_due_timers();
  // Milliseconds until the next timer is due, or -1 when none is set.
  int next_timeout_ms() const;
  void retire(std::unique_ptr<Watch> watch);

  std::unique_ptr<platform::Poller> poller_;

  std::mutex mutex_;
  std::vector<Job> queue_;  // guarded by mutex_
  bool sleeping_ = false;   // guarded by mutex_: the loop waits in the poller with no limit
  bool stopping_ = false;   // guarded by mutex_
  std::atomic<std::uint64_t> wakeups_{0};

  std::unordered_map<Socket, std::unique_ptr<Watch>> watches_;
  // Unwatched while a batch of readiness may still name them: freed after the batch.
  std::vector<std::unique_ptr<Watch>> retired_;

  std::map<std::pair<Clock::time_point, TimerId>, Job> timers_;
  std::unordered_map<TimerId, Clock::time_point> timer_deadlines_;
  TimerId next_timer_ = 1;

  std::unique_ptr<LoopDriver> driver_;  // destroyed first, while the rest is still there
};

}  // namespace tessary::runtime
