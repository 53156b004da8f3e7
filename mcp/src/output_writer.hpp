#pragma once

// The one writer of standard output: whole lines, one at a time, in the order writers asked.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace tessary::mcp {

class OutputWriter {
 public:
  explicit OutputWriter(int fd) : fd_(fd) {}

  // Writes `line` (which carries its own line break) whole, after every writer that asked
  // before. False when the write failed (`error` then describes it) or the output is closed.
  bool write_line(std::string_view line, std::string* error = nullptr);

  // No write starts after this; returns once the write in progress, if any, has ended.
  void close();

 private:
  // A writer waiting for its ticket, woken alone when that ticket comes up: waking every
  // waiter on each line made the wake-ups grow with the square of the answers in flight.
  struct Waiter {
    std::uint64_t ticket;
    std::condition_variable turn;
  };

  int fd_;
  std::mutex mutex_;
  std::condition_variable write_ended_;  // for close()
  std::deque<Waiter*> waiting_;          // in ticket order; each lives on its writer's stack
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace tessary::mcp
