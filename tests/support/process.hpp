#pragma once

// Runs a program as a child process over real pipes, with bounded waits everywhere.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tessary::testing {

using namespace std::chrono_literals;

// Waits long enough for a sanitizer build on a busy machine.
inline constexpr std::chrono::milliseconds kProcessWait = 20s;

struct ProcessOptions {
  std::vector<std::string> args;  // after the program name
  // Set in the child's environment, which is otherwise the parent's less every TESSARY_* variable.
  std::vector<std::pair<std::string, std::string>> env;
  // The child starts with its standard output already closed at the reading end.
  bool stdout_closed = false;
  // The child starts with standard input at its end.
  bool stdin_closed = false;
  // The child starts with its standard error already closed at the reading end.
  bool stderr_closed = false;
  // Standard descriptors (0, 1, 2) that the child starts without: not open at all. Its output
  // on a missing 1 or 2 is not collected; a missing 0 cannot be written to.
  std::vector<int> unopened;
  // The child's ends of its stdin and stdout pipes are in non-blocking mode, and each pipe
  // holds one page only, so that little input or output makes the child wait.
  bool nonblocking_stdio = false;
  // The child's stack size limit in bytes (inherited: the runner's own soft limit is set
  // around the start). A huge one makes every thread start fail for want of address space.
  std::optional<unsigned long long> stack_limit;
  // The child's address-space limit in bytes (RLIMIT_AS), set as soon as it has started:
  // allocations past it fail. Cannot work under AddressSanitizer or ThreadSanitizer, whose
  // shadow memory alone is larger (see kAddressSpaceLimitsWork).
  std::optional<unsigned long long> address_space_limit;
};

// Whether this build can run a child under `address_space_limit`.
inline constexpr bool kAddressSpaceLimitsWork =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

// How the child ended.
struct ExitStatus {
  bool exited = false;  // false: ended by a signal (or killed after a timeout)
  int code = -1;        // the exit status, or the signal number
  bool operator==(const ExitStatus&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ExitStatus& status);
inline ExitStatus exited_with(int code) {
  return {true, code};
}

class Process {
 public:
  // Starts `path`; nullptr when it cannot be started.
  static std::unique_ptr<Process> start(const std::string& path, ProcessOptions options = {});
  ~Process();  // kills a child that is still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Limits the child's address space (RLIMIT_AS) from now on; false when that fails.
  bool limit_address_space(unsigned long long bytes);
  // The child's address space in use now (its virtual size), or nullopt when unknown.
  std::optional<unsigned long long> address_space_in_use();

  // Writes all of `data` to the child's standard input; false when that fails.
  bool write(std::string_view data);
  void close_stdin();
  // Closes the reading end of the child's standard output.
  void close_stdout();
  // While held, standard output stays unread in its pipe, so that the child's writes fill it.
  void hold_stdout(bool held);
  pid_t pid() const { return pid_; }

  // The next line of standard output (without its "\n"), or nullopt when none came in time or
  // the output ended first.
  std::optional<std::string> read_line(std::chrono::milliseconds wait = kProcessWait);
  // Standard output received and not yet taken as lines.
  std::string pending_stdout();

  // Waits for the child to end; kills it when it has not ended in time (then `exited` is false).
  ExitStatus wait(std::chrono::milliseconds wait = kProcessWait);
  // All of standard output / error; call after `wait`.
  std::string stdout_text();
  std::string stderr_text();

 private:
  Process() = default;
  void pump(int fd, std::string& sink, bool& ended);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::size_t out_taken_ = 0;
  bool out_ended_ = false, err_ended_ = false;
  bool stop_reading_ = false;  // standard output is being closed
  bool stdout_held_ = false;
  std::thread out_thread_, err_thread_;
  std::optional<ExitStatus> status_;
};

// What one whole run gave.
struct RunResult {
  std::string out;
  std::string err;
  ExitStatus status;
};

// Starts the server binary, writes `input`, closes standard input and waits for the end.
RunResult run_server_with_input(std::string_view input, ProcessOptions options = {});

// The server under test: the binary of this build, or the command in TESSARY_TEST_SERVER (the
// Windows build's exe through its wine launcher, say).
std::string server_binary();
// Whether the server under test is the Windows build (TESSARY_TEST_WINDOWS=1): its operating
// system's error texts are Windows' own.
bool server_is_windows();

}  // namespace tessary::testing
