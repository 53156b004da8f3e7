/*
 * Samples a process's thread count from /proc on a background thread every 2 ms, and its
 * descriptor count every fifth round. It keeps the highest values seen until stop joins the thread
 * and takes one last reading. watch_idle reads thread counts at fixed offsets from a single start
 * time, so the reading times do not drift.
 */
#include "bench/load/burst_watch.hpp"

#include <algorithm>

#include "bench/load/proc_readings.hpp"

namespace tessary::bench {

namespace {

constexpr auto kThreadInterval = std::chrono::milliseconds(2);
constexpr int kDescriptorEvery = 5;  // samples

}  // namespace

BurstWatch::BurstWatch(pid_t pid, bool descriptors) : pid_(pid), descriptors_(descriptors) {
  // A failed read counts as 0 here, so the peak then starts at 0 and rises with the first good
  // sample.
  peaks_.threads_before = thread_count(pid_).value_or(0);
  peaks_.threads_peak = peaks_.threads_before;
  if (descriptors_) {
    peaks_.descriptors_before = descriptor_count(pid_).value_or(0);
    peaks_.descriptors_peak = peaks_.descriptors_before;
  }
  thread_ = std::thread([this] { run(); });
}

BurstWatch::~BurstWatch() {
  if (thread_.joinable()) stop();
}

void BurstWatch::sample() {
  if (const auto threads = thread_count(pid_)) {
    peaks_.threads_peak = std::max(peaks_.threads_peak, *threads);
  }
}

void BurstWatch::run() {
  std::unique_lock lock(mutex_);
  for (int round = 0; !stopping_; ++round) {
    // The mutex guards only stopping_. It is released while /proc is read, so stop() can set the
    // flag without waiting for that read.
    lock.unlock();
    sample();
    if (descriptors_ && round % kDescriptorEvery == 0) {
      if (const auto open = descriptor_count(pid_)) {
        peaks_.descriptors_peak = std::max(peaks_.descriptors_peak, *open);
      }
    }
    lock.lock();
    // The predicate is checked before waiting, so a stop signalled during sampling is not missed
    // and ends the loop without the 2 ms wait.
    wake_.wait_for(lock, kThreadInterval, [this] { return stopping_; });
  }
}

BurstPeaks BurstWatch::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // After the join, only this thread touches peaks_, so the final readings below race with
  // nothing.
  thread_.join();
  sample();
  if (descriptors_) {
    if (const auto open = descriptor_count(pid_)) {
      peaks_.descriptors_peak = std::max(peaks_.descriptors_peak, *open);
    }
  }
  return peaks_;
}

std::vector<IdleCount> watch_idle(pid_t pid, const std::vector<int>& seconds) {
  std::vector<IdleCount> counts;
  const auto begin = std::chrono::steady_clock::now();
  for (const int point : seconds) {
    // Sleeping until an offset from a fixed begin means seconds {1, 5, 10} are read at 1, 5 and 10
    // s after the call, not at 1, 6 and 16 s.
    std::this_thread::sleep_until(begin + std::chrono::seconds(point));
    const auto threads = thread_count(pid);
    if (!threads) break;
    counts.push_back({point, *threads});
  }
  return counts;
}

}  // namespace tessary::bench
