#pragma once

// The server under test as a child process on real pipes, with the readings the benchmark takes
// from /proc while it runs.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/load/proc_readings.hpp"

namespace tessary::bench {

using Clock = std::chrono::steady_clock;

class McpProcess {
 public:
  // Starts `binary` with exactly the given environment ("NAME=value" entries); with `run_as`,
  // as that user and group id, without supplementary groups (the caller must be root).
  McpProcess(const std::string& binary, const std::vector<std::string>& environment,
             std::optional<uid_t> run_as = std::nullopt);
  ~McpProcess();
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Why the start failed, when it did.
  const std::string& start_error() const { return start_error_; }
  pid_t pid() const { return pid_; }
  Clock::time_point start_time() const { return start_; }

  // Queues `text` for the child's stdin and writes what the pipe takes now.
  void send(std::string_view text);
  // Writes queued input and reads output until one whole line has arrived or `deadline`
  // passes; the line without its newline, or nullopt (timeout, or the child closed stdout).
  std::optional<std::string> read_line(Clock::time_point deadline);
  // Writes queued input without reading any output, until all of it is written or no byte
  // could be written for `quiet`; whether all of it was written.
  bool write_only(Clock::duration quiet);
  bool output_closed() const { return output_closed_; }

  std::optional<ProcessReading> reading() const;

  // Closes stdin and waits for the exit (up to `limit`, then kills); the exit status, or -1.
  int finish(std::chrono::milliseconds limit);

 private:
  bool flush_some();
  bool fill_from_pipe(int timeout_ms);
  void spawn(const std::string& binary, const std::vector<std::string>& environment);
  void fork_as(uid_t id, const std::string& binary, const std::vector<std::string>& environment);

  pid_t pid_ = -1;
  std::string start_error_;
  int in_fd_ = -1;        // the child's stdin, ours to write
  int out_fd_ = -1;       // the child's stdout, ours to read
  int child_stdin_ = -1;  // the ends the child gets, open only while it starts
  int child_stdout_ = -1;
  Clock::time_point start_;
  std::string pending_in_;
  std::size_t pending_offset_ = 0;
  std::string buffer_;
  std::size_t buffer_offset_ = 0;
  bool output_closed_ = false;
};

}  // namespace tessary::bench
