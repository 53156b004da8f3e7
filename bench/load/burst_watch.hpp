#pragma once

// The server's threads and descriptors sampled from /proc while a burst of requests runs, and
// its thread count at set moments of idleness after it.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary::bench {

struct BurstPeaks {
  std::size_t threads_before = 0;
  std::size_t threads_peak = 0;
  std::size_t descriptors_before = 0;  // zero when descriptors were not watched
  std::size_t descriptors_peak = 0;
};

struct IdleCount {
  int seconds = 0;  // of idleness after the burst
  std::size_t threads = 0;
};

class BurstWatch {
 public:
  // Starts sampling `pid` at once; descriptors too when asked (a directory listing each time,
  // so less often).
  BurstWatch(pid_t pid, bool descriptors);
  ~BurstWatch();
  BurstWatch(const BurstWatch&) = delete;
  BurstWatch& operator=(const BurstWatch&) = delete;

  // Takes a last sample, stops, and returns the highest counts seen.
  BurstPeaks stop();

 private:
  void sample();
  void run();

  pid_t pid_;
  bool descriptors_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  BurstPeaks peaks_;       // written by the sampling thread until it is joined
  std::thread thread_;
};

// The thread count of `pid` at each of `seconds` after now, in ascending order; stops early
// when the process is gone.
std::vector<IdleCount> watch_idle(pid_t pid, const std::vector<int>& seconds);

}  // namespace tessary::bench
