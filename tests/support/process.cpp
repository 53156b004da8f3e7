/*
 * Spawns a child with posix_spawn over three pipes and collects its stdout and stderr on two pump
 * threads, which append to out_ and err_ under mutex_ and signal changed_. read_line consumes out_
 * from out_taken_ onward. hold_stdout pauses the stdout pump so the pipe fills, and close_stdout
 * stops and joins that pump before closing its descriptor. wait reaps the child within a deadline
 * and then waits for both pumps to reach end of file, so stdout_text and stderr_text are complete
 * after it.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string_view>

extern char** environ;

namespace tessary::testing {

std::ostream& operator<<(std::ostream& os, const ExitStatus& status) {
  return os << (status.exited ? "exit status " : "signal ") << status.code;
}

std::string server_binary() {
  const char* command = std::getenv("TESSARY_TEST_SERVER");
  return command != nullptr && *command != '\0' ? command : TESSARY_BINARY_PATH;
}

bool server_is_windows() {
  const char* windows = std::getenv("TESSARY_TEST_WINDOWS");
  return windows != nullptr && std::string_view(windows) == "1";
}

namespace {

// With O_CLOEXEC, no pipe end reaches the child except the copies dup2 places on 0, 1 and 2, so
// the child's exit brings end of file to the parent.
bool make_pipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0;
}

// One page of room, and `child_end` non-blocking (its flag is the child's alone).
bool make_small_nonblocking(int child_end) {
  const int flags = ::fcntl(child_end, F_GETFL);
  return ::fcntl(child_end, F_SETPIPE_SZ, 4096) >= 0 && flags >= 0 &&
         ::fcntl(child_end, F_SETFL, flags | O_NONBLOCK) == 0;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::unique_ptr<Process> Process::start(const std::string& path, ProcessOptions options) {
  int in[2], out[2], err[2];
  if (!make_pipe(in)) return nullptr;
  if (!make_pipe(out) || !make_pipe(err)) return nullptr;
  if (options.nonblocking_stdio &&
      (!make_small_nonblocking(in[0]) || !make_small_nonblocking(out[1]))) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    return nullptr;
  }
  const auto unopened = [&](int fd) {
    return std::find(options.unopened.begin(), options.unopened.end(), fd) !=
           options.unopened.end();
  };

  // Example: with TESSARY_X=1 inherited and env {"TESSARY_BASE_URL","u"}, the child sees only
  // TESSARY_BASE_URL=u. The 8 is the length of "TESSARY_".
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TESSARY_", 8) != 0) env_text.emplace_back(*e);
  }
  for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_text{path};
  arg_text.insert(arg_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& text : arg_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int child_ends[3] = {in[0], out[1], err[1]};
  // fd indexes child_ends, so 0 gets in[0], 1 gets out[1] and 2 gets err[1], unless it is listed
  // as unopened and closed instead.
  for (int fd = 0; fd < 3; ++fd) {
    if (unopened(fd)) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_adddup2(&actions, child_ends[fd], fd);
    }
  }
  // The child sees SIGPIPE as the default would have it, whatever the test runner set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  // A write to a child that has gone must fail, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<Process> process(new Process());
  rlimit saved_stack{};
  if (options.stack_limit) {
    ::getrlimit(RLIMIT_STACK, &saved_stack);
    rlimit wanted = saved_stack;
    wanted.rlim_cur = static_cast<rlim_t>(*options.stack_limit);
    ::setrlimit(RLIMIT_STACK, &wanted);
  }
  const int rc =
      ::posix_spawn(&process->pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
  // Restored whether or not the spawn succeeded, so the runner's later threads keep its own limit.
  if (options.stack_limit) ::setrlimit(RLIMIT_STACK, &saved_stack);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent keeps only these three ends.
  process->stdin_fd_ = in[1];
  process->stdout_fd_ = out[0];
  process->stderr_fd_ = err[0];
  // pid_ is set to -1 so the destructor neither kills nor waits, yet still closes the kept ends.
  if (rc != 0) {
    process->pid_ = -1;
    return nullptr;
  }
  // Set on the child alone: set in the runner around the start, it would hold the runner's
  // own threads too.
  if (options.address_space_limit && !process->limit_address_space(*options.address_space_limit)) {
    // Returning null destroys the Process, whose destructor kills and reaps the child that is
    // already running.
    return nullptr;
  }
  if (options.stdin_closed || unopened(0)) process->close_stdin();
  // No pump runs for a missing stdout. out_ended_ lets read_line and wait stop waiting for it.
  if (unopened(1)) {
    close_fd(process->stdout_fd_);
    process->out_ended_ = true;
  } else if (options.stdout_closed) {
    process->close_stdout();
  } else {
    process->out_thread_ =
        std::thread([p = process.get()] { p->pump(p->stdout_fd_, p->out_, p->out_ended_); });
  }
  if (options.stderr_closed || unopened(2)) {
    close_fd(process->stderr_fd_);
    process->err_ended_ = true;
  } else {
    process->err_thread_ =
        std::thread([p = process.get()] { p->pump(p->stderr_fd_, p->err_, p->err_ended_); });
  }
  return process;
}

// Reads both limits of the child through prlimit, then writes them back with only the soft one
// changed. It is clamped to the hard limit: asking for 8 GiB under a 4 GiB hard limit sets 4 GiB.
bool Process::limit_address_space(unsigned long long bytes) {
  // The soft limit only, so that a later call can raise it again.
  rlimit limit{};
  if (::prlimit(pid_, RLIMIT_AS, nullptr, &limit) != 0) return false;
  limit.rlim_cur = std::min(static_cast<rlim_t>(bytes), limit.rlim_max);
  return ::prlimit(pid_, RLIMIT_AS, &limit, nullptr) == 0;
}

// The first field of statm is the total size in pages. For example, 25000 pages at 4096 bytes make
// 102400000 bytes. Returns nullopt once the file cannot be read.
std::optional<unsigned long long> Process::address_space_in_use() {
  std::ifstream statm("/proc/" + std::to_string(pid_) + "/statm");
  unsigned long long pages = 0;
  if (!(statm >> pages)) return std::nullopt;
  return pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}

// One pump runs per stream, appending reads to `sink` until end of file or an error, then setting
// `ended`. Only the stdout pump, found by comparing `sink` with out_, obeys the hold and
// stop_reading_.
void Process::pump(int fd, std::string& sink, bool& ended) {
  char chunk[4096];
  for (;;) {
    if (&sink == &out_) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !stdout_held_ || stop_reading_; });
    }
    pollfd ready{fd, POLLIN, 0};
    // The 20 ms poll bounds how long close_stdout waits for this thread to see stop_reading_.
    const int polled = ::poll(&ready, 1, 20);
    {
      std::lock_guard lock(mutex_);
      if (stop_reading_ && &sink == &out_) return;
    }
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      ended = true;
      changed_.notify_all();
      return;
    }
    sink.append(chunk, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
}

// The order matters. The hold is released so a blocked stdout pump can move on, and the child is
// killed and reaped so its pipes end. Only then are the pumps joined and their descriptors closed.
Process::~Process() {
  hold_stdout(false);
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_fd(stdin_fd_);
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

// Loops over partial writes. With SIGPIPE ignored, writing to a child that has gone fails and
// returns false.
bool Process::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(stdin_fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Process::close_stdin() {
  close_fd(stdin_fd_);
}

// The pump returns at its next check, at most one poll later. Joining it before the close keeps it
// from polling a closed descriptor. The notify lets a waiting read_line see stdout_fd_ below zero
// and return.
void Process::close_stdout() {
  {
    std::lock_guard lock(mutex_);
    stop_reading_ = true;
    changed_.notify_all();
  }
  if (out_thread_.joinable()) out_thread_.join();
  std::lock_guard lock(mutex_);
  close_fd(stdout_fd_);
  changed_.notify_all();
}

void Process::hold_stdout(bool held) {
  std::lock_guard lock(mutex_);
  stdout_held_ = held;
  changed_.notify_all();
}

// out_ is never erased, so stdout_text still returns everything. newline is computed before the
// end is checked, so a last complete line still comes back after the output ended. A trailing
// piece without "\n" stays in pending_stdout.
std::optional<std::string> Process::read_line(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  std::size_t newline = std::string::npos;
  changed_.wait_for(lock, wait, [&] {
    newline = out_.find('\n', out_taken_);
    return newline != std::string::npos || out_ended_ || stdout_fd_ < 0;
  });
  if (newline == std::string::npos) return std::nullopt;
  std::string line = out_.substr(out_taken_, newline - out_taken_);
  out_taken_ = newline + 1;
  return line;
}

std::string Process::pending_stdout() {
  std::lock_guard lock(mutex_);
  return out_.substr(out_taken_);
}

// Polls waitpid every 2 ms and kills with SIGKILL once `wait` runs out. The same `wait` then
// bounds the wait for both pumps. A repeated call returns the stored status at once.
ExitStatus Process::wait(std::chrono::milliseconds wait) {
  if (status_) return *status_;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int raw = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &raw, 0);
      status_ = ExitStatus{false, SIGKILL};
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  if (!status_) {
    status_ = WIFEXITED(raw) ? ExitStatus{true, WEXITSTATUS(raw)}
                             : ExitStatus{false, WIFSIGNALED(raw) ? WTERMSIG(raw) : -1};
  }
  // The pipes end with the child (unless it left a grandchild holding them).
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return (out_ended_ || stdout_fd_ < 0) && err_ended_; });
  return *status_;
}

std::string Process::stdout_text() {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string Process::stderr_text() {
  std::lock_guard lock(mutex_);
  return err_;
}

// A failed start comes back as empty output, a message in err and the default status (not exited,
// code -1).
RunResult run_server_with_input(std::string_view input, ProcessOptions options) {
  auto process = Process::start(server_binary(), std::move(options));
  if (!process) return {"", "could not start " + server_binary(), {}};
  (void)process->write(input);
  process->close_stdin();
  const ExitStatus status = process->wait();
  return {process->stdout_text(), process->stderr_text(), status};
}

}  // namespace tessary::testing
