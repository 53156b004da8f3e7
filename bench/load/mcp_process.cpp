#include "bench/load/mcp_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessary::bench {

McpProcess::McpProcess(const std::string& binary, const std::vector<std::string>& environment) {
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);

  std::vector<char*> argv{const_cast<char*>(binary.c_str()), nullptr};
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  start_ = Clock::now();
  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  if (error != 0) return;
  pid_ = pid;
  ::fcntl(in_fd_, F_SETFL, ::fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
}

McpProcess::~McpProcess() {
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
  if (pending_offset_ == pending_in_.size()) {
    pending_in_.clear();
    pending_offset_ = 0;
  }
  return true;
}

// Waits up to `timeout_ms` for output (writing queued input meanwhile) and appends what came.
bool McpProcess::fill_from_pipe(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {in_fd_, POLLOUT, 0}};
  const nfds_t count = pending_in_.empty() || in_fd_ < 0 ? 1 : 2;
  const int ready = ::poll(fds, count, timeout_ms);
  if (ready < 0) return errno == EINTR;
  if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) flush_some();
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
      if (buffer_offset_ > (1u << 16)) {
        buffer_.erase(0, buffer_offset_);
        buffer_offset_ = 0;
      }
      return line;
    }
    if (output_closed_) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    if (!fill_from_pipe(static_cast<int>(std::min<long long>(left, 1000)))) {
      if (output_closed_) continue;  // a last line may still be buffered
    }
  }
}

namespace {

std::uint64_t status_field_kb(const std::string& status, std::string_view name) {
  const std::size_t at = status.find(std::string(name) + ":");
  if (at == std::string::npos) return 0;
  std::istringstream value(status.substr(at + name.size() + 1));
  std::uint64_t kb = 0;
  value >> kb;
  return kb;
}

}  // namespace

std::optional<ProcessReading> McpProcess::reading() const {
  if (pid_ <= 0) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid_) + "/";
  std::ifstream status_file(dir + "status");
  std::ifstream stat_file(dir + "stat");
  if (!status_file || !stat_file) return std::nullopt;
  std::stringstream status;
  status << status_file.rdbuf();
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // Fields after the parenthesised command name start at the third: utime is the 14th.
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(paren + 1));
  std::string skip;
  for (int field = 3; field < 14; ++field) fields >> skip;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  fields >> utime >> stime;
  if (!fields) return std::nullopt;
  ProcessReading reading;
  reading.rss_kb = status_field_kb(status.str(), "VmRSS");
  reading.anon_kb = status_field_kb(status.str(), "RssAnon");
  reading.file_kb = status_field_kb(status.str(), "RssFile");
  reading.peak_kb = status_field_kb(status.str(), "VmHWM");
  reading.cpu_seconds =
      static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return reading;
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
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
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
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tessary::bench
