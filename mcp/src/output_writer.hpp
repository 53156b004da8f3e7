#pragma once

// The one writer of standard output: whole lines, one at a time, in the order writers asked.

#include <condition_variable>
#include <cstdint>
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
  int fd_;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace tessary::mcp
