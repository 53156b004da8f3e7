/*
 * Each turn of run fires the due timers and takes every posted job in one swap under the mutex. It
 * runs those jobs and then waits in the poller. After jobs, that wait is a zero-timeout poll;
 * otherwise it lasts until the next timer is due, or has no limit when no timer is set. sleeping_
 * is set only for a waiting poll, so post and stop wake the poller only when it may be blocked.
 * Each watch lives on the heap and its address is the poller token. An unwatched watch is marked
 * inactive and freed only after the current batch, so a readiness still naming it finds valid
 * memory.
 */
#include "core/src/runtime/event_loop.hpp"

#include <climits>

namespace tessary::runtime {

namespace {

thread_local EventLoop* current_loop = nullptr;

}  // namespace

std::variant<std::unique_ptr<EventLoop>, std::string> EventLoop::create() {
  auto poller = platform::Poller::create();
  if (auto* error = std::get_if<std::string>(&poller)) return std::move(*error);
  return std::unique_ptr<EventLoop>(
      new EventLoop(std::move(std::get<std::unique_ptr<platform::Poller>>(poller))));
}

EventLoop::~EventLoop() {
  driver_.reset();
}

EventLoop* EventLoop::current() {
  return current_loop;
}

void EventLoop::run() {
  // The previous loop of this thread is restored on exit, so current() stays right when run is
  // nested.
  EventLoop* const outer = current_loop;
  current_loop = this;
  std::vector<Job> jobs;
  std::vector<Readiness> ready;
  for (;;) {
    run_due_timers();
    int timeout_ms = 0;  // after jobs: only collect what became ready meanwhile
    {
      std::lock_guard lock(mutex_);
      jobs.swap(queue_);
      if (jobs.empty()) {
        // Stopping happens only once the queue is empty, so a job that keeps posting keeps the
        // loop running.
        if (stopping_) break;
        timeout_ms = next_timeout_ms();
        sleeping_ = timeout_ms != 0;
      }
    }
    for (Job& job : jobs) {
      job();
      job = nullptr;  // its captures go now, not with the next batch
    }
    jobs.clear();
    poller_->wait(timeout_ms, ready);
    // Only a waiting poll clears the flag here; a post that arrived meanwhile has already cleared
    // it.
    if (timeout_ms != 0) {
      std::lock_guard lock(mutex_);
      sleeping_ = false;
    }
    for (const Readiness& readiness : ready) {
      // The token is the Watch address given in watch(); a retired Watch is still alive until
      // retired_ is cleared below, and its inactive flag skips it.
      auto* watch = reinterpret_cast<Watch*>(readiness.token);
      if (watch->active) watch->handler(readiness);
    }
    retired_.clear();
  }
  driver_.reset();
  retired_.clear();
  current_loop = outer;
}

void EventLoop::stop() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The exchange clears the flag, so only the first post or stop during one sleep pays for a
    // wake.
    wake = std::exchange(sleeping_, false);
  }
  if (wake) {
    wakeups_.fetch_add(1, std::memory_order_relaxed);
    poller_->wake();
  }
}

void EventLoop::post(Job job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    wake = std::exchange(sleeping_, false);
  }
  if (wake) {
    wakeups_.fetch_add(1, std::memory_order_relaxed);
    poller_->wake();
  }
}

EventLoop::TimerId EventLoop::start_timer(std::chrono::milliseconds delay, Job job) {
  // Ids start at 1 and increase, and the (deadline, id) key orders timers with equal deadlines by
  // start order.
  const TimerId id = next_timer_++;
  const Clock::time_point deadline = Clock::now() + delay;
  timers_.emplace(std::make_pair(deadline, id), std::move(job));
  timer_deadlines_.emplace(id, deadline);
  return id;
}

void EventLoop::cancel_timer(TimerId id) {
  const auto it = timer_deadlines_.find(id);
  if (it == timer_deadlines_.end()) return;
  timers_.erase(std::make_pair(it->second, id));
  timer_deadlines_.erase(it);
}

void EventLoop::run_due_timers() {
  if (timers_.empty()) return;
  const Clock::time_point now = Clock::now();
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    // The timer is removed from both maps before its job runs, so the job may cancel it without
    // effect or start new timers.
    auto due = timers_.extract(timers_.begin());
    timer_deadlines_.erase(due.key().second);
    due.mapped()();
  }
}

int EventLoop::next_timeout_ms() const {
  if (timers_.empty()) return -1;
  const auto left = timers_.begin()->first.first - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounded up: a timer never fires early.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool EventLoop::watch(Socket fd, Interest interest, ReadyHandler handler) {
  auto watch = std::make_unique<Watch>(Watch{fd, true, std::move(handler)});
  const auto token = reinterpret_cast<std::uint64_t>(watch.get());
  const auto it = watches_.find(fd);
  if (it != watches_.end()) {
    // A descriptor closed while watched has left the poller by itself: add its successor.
    if (!poller_->change(fd, interest, token) && !poller_->watch(fd, interest, token)) {
      return false;
    }
    // The old Watch is retired rather than freed, so a batch in progress never calls the replaced
    // handler.
    retire(std::exchange(it->second, std::move(watch)));
    return true;
  }
  if (!poller_->watch(fd, interest, token)) return false;
  watches_.emplace(fd, std::move(watch));
  return true;
}

bool EventLoop::change(Socket fd, Interest interest) {
  const auto it = watches_.find(fd);
  if (it == watches_.end()) return false;
  return poller_->change(fd, interest, reinterpret_cast<std::uint64_t>(it->second.get()));
}

void EventLoop::unwatch(Socket fd) {
  const auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  // The poller forgets the descriptor before its Watch is retired.
  poller_->forget(fd);
  retire(std::move(it->second));
  watches_.erase(it);
}

void EventLoop::retire(std::unique_ptr<Watch> watch) {
  watch->active = false;
  retired_.push_back(std::move(watch));
}

}  // namespace tessary::runtime
