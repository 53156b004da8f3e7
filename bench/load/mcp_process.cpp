/*
 * Runs a server binary as a child process, optionally under another user id, with its stdin and
 * stdout on pipes, and talks to it line by line. Input is queued in pending_in_ and written
 * without blocking by send, by read_line's polls or by write_only. Output is read in chunks into
 * buffer_ and cut at newlines by read_line. finish closes the child's stdin and waits a bounded
 * time for it to exit, killing it once the limit passes. The destructor does the same with a 2 s
 * limit, then closes the parent's pipe ends.
 */
#include "bench/load/mcp_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tessary::bench {

namespace {

// Both ends close on exec; the child's copies on 0 and 1 are made with dup2.
struct Pipes {
  // Index 0 of each pipe is the read end and index 1 the write end; -1 marks an end that was never
  // opened.
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
};

bool open_pipes(Pipes& pipes) {
  if (::pipe2(pipes.in, O_CLOEXEC) != 0) return false;
  // When the second pipe fails, the first is closed, so the failure leaks no descriptor.
  if (::pipe2(pipes.out, O_CLOEXEC) == 0) return true;
  ::close(pipes.in[0]);
  ::close(pipes.in[1]);
  return false;
}

std::vector<char*> pointers(const std::vector<std::string>& entries) {
  std::vector<char*> list;
  // The pointers point into entries, which must outlive the list. The trailing nullptr ends the
  // array, as exec requires.
  for (const auto& entry : entries) list.push_back(const_cast<char*>(entry.c_str()));
  list.push_back(nullptr);
  return list;
}

// The step of the child's set-up that failed, sent to the parent with its errno.
struct ChildFailure {
  int step;
  int error;
};
// This array is indexed by ChildFailure::step, so its order must match the step numbers set in
// fork_as.
constexpr const char* kChildSteps[] = {"dup2", "setgroups", "setgid", "setuid", "exec"};

}  // namespace

McpProcess::McpProcess(const std::string& binary, const std::vector<std::string>& environment,
                       std::optional<uid_t> run_as) {
  Pipes pipes;
  if (!open_pipes(pipes)) {
    start_error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  in_fd_ = pipes.in[1];
  out_fd_ = pipes.out[0];
  child_stdin_ = pipes.in[0];
  child_stdout_ = pipes.out[1];
  start_ = Clock::now();
  if (run_as) {
    fork_as(*run_as, binary, environment);
  } else {
    spawn(binary, environment);
  }
  ::close(child_stdin_);
  ::close(child_stdout_);
  // By this point the parent has closed the child's ends, so end of file on out_fd_ can appear
  // once the child closes its stdout. Only the parent's write end becomes non-blocking, and only
  // when a child started; a write that would block then returns EAGAIN to flush_some.
  if (pid_ > 0) ::fcntl(in_fd_, F_SETFL, ::fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
}

void McpProcess::spawn(const std::string& binary, const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The dup2 copies on 0 and 1 lack close-on-exec, so they survive exec, while the O_CLOEXEC
  // originals close.
  posix_spawn_file_actions_adddup2(&actions, child_stdin_, 0);
  posix_spawn_file_actions_adddup2(&actions, child_stdout_, 1);
  // argv holds only the binary path, and the given environment replaces the parent's entirely.
  std::vector<char*> argv{const_cast<char*>(binary.c_str()), nullptr};
  std::vector<char*> envp = pointers(environment);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno.
  const int error =
      ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    start_error_ = "posix_spawn " + binary + ": " + std::strerror(error);
    return;
  }
  pid_ = pid;
}

// fork and exec by hand: posix_spawn cannot change the user. The child reports a failed step
// on a pipe that its exec closes.
void McpProcess::fork_as(uid_t id, const std::string& binary,
                         const std::vector<std::string>& environment) {
  int report[2];
  // Because report is close-on-exec, a successful execve closes the write end without writing, and
  // the parent's read then returns 0.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    start_error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // argv and envp are built before the fork, so the child allocates nothing.
  std::vector<char*> argv{const_cast<char*>(binary.c_str()), nullptr};
  std::vector<char*> envp = pointers(environment);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on: the parent has other threads.
    ChildFailure failure{0, 0};
    // Supplementary groups and the gid are dropped while the process is still privileged, because
    // after setuid it could no longer change them.
    if (::dup2(child_stdin_, 0) < 0 || ::dup2(child_stdout_, 1) < 0) {
      failure = {0, errno};
    } else if (::setgroups(0, nullptr) != 0) {
      failure = {1, errno};
    } else if (::setgid(id) != 0) {
      failure = {2, errno};
    } else if (::setuid(id) != 0) {
      failure = {3, errno};
    } else {
      ::execve(binary.c_str(), argv.data(), envp.data());
      // execve returns only on failure.
      failure = {4, errno};
    }
    (void)!::write(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(report[1]);
  if (pid < 0) {
    start_error_ = std::string("fork: ") + std::strerror(errno);
    ::close(report[0]);
    return;
  }
  // This read blocks until the child either execs (the read returns 0) or writes a full failure
  // record.
  ChildFailure failure{};
  ssize_t n = 0;
  do {
    n = ::read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // A full record means set-up failed. The child is reaped, start_error_ names the failed step,
  // and pid_ is never set.
  if (n == static_cast<ssize_t>(sizeof failure)) {
    ::waitpid(pid, nullptr, 0);
    start_error_ = std::string(kChildSteps[failure.step]) + " as user " + std::to_string(id) +
                   ": " + std::strerror(failure.error);
    return;
  }
  pid_ = pid;
}

McpProcess::~McpProcess() {
  // finish closes the child's stdin first, then waits for the child.
  if (pid_ > 0) finish(std::chrono::milliseconds(2000));
  if (in_fd_ >= 0) ::close(in_fd_);
  if (out_fd_ >= 0) ::close(out_fd_);
}

void McpProcess::send(std::string_view text) {
  pending_in_.append(text);
  flush_some();
}

// Writes what the pipe takes without blocking; false once the child's stdin is gone.
bool McpProcess::flush_some() {
  // Keeps writing until the queue is empty, the pipe is full (EAGAIN), or another error occurs;
  // EINTR retries the write.
  while (in_fd_ >= 0 && pending_offset_ < pending_in_.size()) {
    const ssize_t n =
        ::write(in_fd_, pending_in_.data() + pending_offset_, pending_in_.size() - pending_offset_);
    if (n > 0) {
      pending_offset_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  // The queue resets only once fully written, so the offset keeps the position of a partial write.
  // While a child stops reading, the queue only grows.
  if (pending_offset_ == pending_in_.size()) {
    pending_in_.clear();
    pending_offset_ = 0;
  }
  return true;
}

// Waits up to `timeout_ms` for output (writing queued input meanwhile) and appends what came.
bool McpProcess::fill_from_pipe(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {in_fd_, POLLOUT, 0}};
  // The write end is polled only while input is queued; otherwise POLLOUT would be ready almost at
  // once and poll would return without waiting.
  const nfds_t count = pending_in_.empty() || in_fd_ < 0 ? 1 : 2;
  const int ready = ::poll(fds, count, timeout_ms);
  // EINTR counts as an empty round. Any other poll error returns false without setting
  // output_closed_.
  if (ready < 0) return errno == EINTR;
  if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) flush_some();
  // POLLHUP and POLLERR are included so that end of output reaches read, which then returns 0 or
  // an error.
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    char chunk[65536];
    const ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      output_closed_ = true;
      return false;
    }
  }
  return true;
}

std::optional<std::string> McpProcess::read_line(Clock::time_point deadline) {
  for (;;) {
    const std::size_t newline = buffer_.find('\n', buffer_offset_);
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(buffer_offset_, newline - buffer_offset_);
      buffer_offset_ = newline + 1;
      // Consumed text is erased only once more than 64 KiB lies behind the offset, so the cost of
      // the erase is spread over many lines.
      if (buffer_offset_ > (1u << 16)) {
        buffer_.erase(0, buffer_offset_);
        buffer_offset_ = 0;
      }
      return line;
    }
    if (output_closed_) return std::nullopt;
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    // Rounded up: a caller that finds no line may rely on the deadline having passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // Each poll waits at most 1000 ms. After a failed poll that did not close the output, the loop
    // keeps trying until the deadline.
    if (!fill_from_pipe(static_cast<int>(std::min<long long>(left, 1000)))) {
      if (output_closed_) continue;  // a last line may still be buffered
    }
  }
}

// Pushes queued input while nobody reads the output. Returns true once everything is written, and
// false when the child's stdin is gone, poll fails or nothing was written for quiet. With quiet at
// 10 s, a pipe that stays full for 10 s gives false with data still queued.
bool McpProcess::write_only(Clock::duration quiet) {
  auto last_progress = Clock::now();
  for (;;) {
    const std::size_t before = pending_in_.size() - pending_offset_;
    if (!flush_some()) return false;
    const std::size_t left = pending_in_.size() - pending_offset_;
    if (left == 0) return true;
    const auto now = Clock::now();
    if (left < before) last_progress = now;
    if (now - last_progress >= quiet) return false;
    pollfd fd{in_fd_, POLLOUT, 0};
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(quiet - (now - last_progress));
    // The wait is the quiet time left, but at least 1 ms, so a value rounded down to 0 does not
    // spin.
    if (::poll(&fd, 1, static_cast<int>(std::max<long long>(wait.count(), 1))) < 0 &&
        errno != EINTR) {
      return false;
    }
  }
}

std::optional<ProcessReading> McpProcess::reading() const {
  if (pid_ <= 0) return std::nullopt;
  return read_process(pid_);
}

int McpProcess::finish(std::chrono::milliseconds limit) {
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    // WNOHANG with a 1 ms sleep between tries lets the wait give up at the deadline.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // An error other than EINTR, such as a child that was already reaped, gives -1 and forgets the
    // pid.
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pid_ = -1;
  // A normal exit gives its exit code; death by a signal gives -1, the same as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tessary::bench
