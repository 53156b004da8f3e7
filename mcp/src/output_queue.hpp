#pragma once

// The one writer of standard output: answers are queued from any thread without waiting, and a
// thread of its own writes whatever has gathered, in the order it was posted, with as few
// write calls as it can.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tessary::mcp {

class OutputQueue {
 public:
  // A queue over `fd` with its writer thread started, or the operating system's description of
  // why the thread could not start.
  static std::variant<std::unique_ptr<OutputQueue>, std::string> start(int fd);
  // Closes the queue and ends its writer.
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Queues `line` (which carries its own line break) after every line posted before it and
  // returns at once; false when the queue is closed and the line is dropped. A line whose write
  // fails is lost, and the lines after it are still tried.
  bool post(std::string line);

  // As post, but a line that the output takes at once while nothing else is queued or being
  // written is written on the calling thread: this spares the writer's wake-up. Never waits for
  // a stalled reader.
  bool post_or_write(std::string line);

  // Writes `line` on the calling thread once everything posted before it is written, for the one
  // line whose failure matters; on failure `error` describes it.
  bool write_now(std::string line, std::string& error);

  // Nothing queued is written any more; returns once the write call in progress and the writer
  // thread have ended.
  void close();

  // The write calls made so far, failed ones included.
  std::uint64_t write_calls() const { return write_calls_.load(std::memory_order_relaxed); }

 private:
  explicit OutputQueue(int fd) : fd_(fd) {}
  void drain();
  // Writes `lines` and counts the calls; the caller does not hold the lock.
  bool write_lines(std::span<const std::string> lines, std::string& error);

  int fd_;
  std::mutex mutex_;
  std::condition_variable work_;  // the writer waits for lines
  std::condition_variable idle_;  // close and write_now wait for the write in progress
  std::vector<std::string> queue_;
  bool writing_ = false;
  bool closed_ = false;
  std::atomic<std::uint64_t> write_calls_{0};
  std::mutex join_mutex_;  // one closer joins the writer
  std::thread writer_;
};

}  // namespace tessary::mcp
