#pragma once

// The server under test as a child process on real pipes, with the readings the benchmark takes
// from /proc while it runs.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessary::bench {

using Clock = std::chrono::steady_clock;

struct ProcessReading {
  std::uint64_t rss_kb = 0;   // VmRSS
  std::uint64_t anon_kb = 0;  // RssAnon: the process's own memory
  std::uint64_t file_kb = 0;  // RssFile: mapped files, chiefly the shared libraries
  std::uint64_t peak_kb = 0;  // VmHWM
  double cpu_seconds = 0;     // utime + stime of all its threads
};

class McpProcess {
 public:
  // Starts `binary` with exactly the given environment ("NAME=value" entries).
  McpProcess(const std::string& binary, const std::vector<std::string>& environment);
  ~McpProcess();
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  Clock::time_point start_time() const { return start_; }

  // Queues `text` for the child's stdin and writes what the pipe takes now.
  void send(std::string_view text);
  // Writes queued input and reads output until one whole line has arrived or `deadline`
  // passes; the line without its newline, or nullopt (timeout, or the child closed stdout).
  std::optional<std::string> read_line(Clock::time_point deadline);
  bool output_closed() const { return output_closed_; }

  std::optional<ProcessReading> reading() const;

  // Closes stdin and waits for the exit (up to `limit`, then kills); the exit status, or -1.
  int finish(std::chrono::milliseconds limit);

 private:
  bool flush_some();
  bool fill_from_pipe(int timeout_ms);

  pid_t pid_ = -1;
  int in_fd_ = -1;   // the child's stdin, ours to write
  int out_fd_ = -1;  // the child's stdout, ours to read
  Clock::time_point start_;
  std::string pending_in_;
  std::size_t pending_offset_ = 0;
  std::string buffer_;
  std::size_t buffer_offset_ = 0;
  bool output_closed_ = false;
};

}  // namespace tessary::bench
