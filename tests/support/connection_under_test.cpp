/*
 * Runs the server's connection on a thread of its own between two pipes, with the test holding the
 * input's write end and the output's read end. The constructor opens both pipes, starts the
 * runtime and the output queue, then starts run(), which opens the connection, does the handshake
 * and serves until the input ends, recording the outcome under the mutex. Tests write lines and
 * read answer lines split out of received_. They call end_input, directly or through finish or the
 * destructor, to close the input and wait for the loop. pending_output then drains whatever output
 * is left.
 */
#include "tests/support/connection_under_test.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <variant>

#include "mcp/src/connection.hpp"
#include "tests/support/mcp_in_process.hpp"

namespace tessary::testing {

namespace {

// Two workers: requests still cross from the reading thread to loops of their own.
constexpr std::size_t kWorkers = 2;

// Leaves fd at -1, so a second call, such as the destructor's after end_input, closes nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// O_CLOEXEC keeps the pipe ends out of any child process started while the test runs.
bool open_pipe(int& read_end, int& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = fds[0];
  write_end = fds[1];
  return true;
}

// Unwraps a start result: on an error string it records a non-fatal test failure and returns
// nullptr, so the caller can stop without throwing.
template <class Piece>
std::unique_ptr<Piece> started(std::variant<std::unique_ptr<Piece>, std::string> result) {
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "cannot start: " << *error;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Piece>>(result));
}

}  // namespace

ConnectionUnderTest::ConnectionUnderTest(std::string base_url, std::string agent_token)
    : base_url_(std::move(base_url)), agent_token_(std::move(agent_token)) {
  // On any failure here the constructor returns before loop_ starts, and end_input then reports
  // that the connection never started.
  if (!open_pipe(input_read_, input_write_) || !open_pipe(output_read_, output_write_)) {
    ADD_FAILURE() << "cannot open the pipes";
    return;
  }
  runtime_ = started(runtime::Runtime::create(kWorkers));
  output_ = started(mcp::OutputQueue::start(output_write_));
  if (!runtime_ || !output_) return;
  loop_ = std::thread([this] { run(); });
}

void ConnectionUnderTest::run() {
  auto connection = mcp::Connection::open(configured_server(base_url_, agent_token_), *runtime_,
                                          *output_, input_read_);
  // serve runs only after a successful handshake; either one's failure text ends the loop.
  std::optional<std::string> failure = connection->handshake();
  if (!failure) failure = connection->serve();
  // loop_ended_ is set under the mutex before notifying, so end_input's predicate wait cannot miss
  // the end.
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
  loop_ended_ = true;
  ended_.notify_all();
}

ConnectionUnderTest::~ConnectionUnderTest() {
  // input_write_ is -1 once end_input has run, so an explicit end_input is not repeated here.
  if (input_write_ >= 0) (void)end_input();
  if (loop_.joinable()) loop_.join();
  // The workers first: a request still running posts its answer to the output.
  runtime_.reset();
  output_.reset();
  close_fd(output_write_);
  close_fd(output_read_);
  close_fd(input_read_);
}

void ConnectionUnderTest::handshake() {
  EXPECT_TRUE(write(kHandshake));
  EXPECT_EQ(read(), init_response());
}

bool ConnectionUnderTest::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A pipe may take fewer bytes than asked; the loop drops what was written and retries with the
    // rest, and restarts after EINTR.
    const ssize_t n = ::write(input_write_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ConnectionUnderTest::send(std::string_view line) {
  return write(std::string(line) + "\n");
}

bool ConnectionUnderTest::receive(Clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed on each pass, so interruptions never stretch the wait past the
    // deadline; with 30 ms left, poll waits at most 30 ms.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (output_ended_ || output_read_ < 0 || left.count() <= 0) return false;
    pollfd ready{output_read_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) return false;
    // A timeout or an interrupted poll loops back, where an expired deadline ends the call.
    if (polled <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(output_read_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means every write end is closed; the flag stops later calls from polling a
    // finished pipe.
    if (n <= 0) {
      output_ended_ = true;
      return false;
    }
    received_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<std::string> ConnectionUnderTest::read(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  // Complete lines already buffered are returned without polling; with "a\nb" buffered, read
  // returns "a" and leaves "b" for a later call.
  std::size_t newline = received_.find('\n');
  while (newline == std::string::npos) {
    if (!receive(deadline)) return std::nullopt;
    newline = received_.find('\n');
  }
  std::string line = received_.substr(0, newline);
  received_.erase(0, newline + 1);
  return line;
}

std::optional<std::string> ConnectionUnderTest::ask(std::string_view line,
                                                    std::chrono::milliseconds wait) {
  if (!send(line)) return std::nullopt;
  return read(wait);
}

std::optional<std::string> ConnectionUnderTest::end_input() {
  close_fd(input_write_);
  if (!loop_.joinable()) return "the connection never started";
  {
    std::unique_lock lock(mutex_);
    // On timeout this returns without joining; the destructor's join then blocks until the loop
    // ends.
    if (!ended_.wait_for(lock, kProcessWait, [this] { return loop_ended_; })) {
      return "the loop did not end within " + std::to_string(kProcessWait.count()) + " ms";
    }
  }
  loop_.join();
  // A failed handshake leaves the output open; nothing is written to it any more.
  if (output_) output_->close();
  close_fd(output_write_);
  return failure_;
}

void ConnectionUnderTest::finish() {
  EXPECT_EQ(end_input(), std::nullopt);
}

std::string ConnectionUnderTest::pending_output() {
  const auto deadline = Clock::now() + kProcessWait;
  // Drains until the output ends or kProcessWait passes, then hands over and clears everything
  // buffered, partial lines included.
  while (receive(deadline)) {
  }
  return std::exchange(received_, {});
}

}  // namespace tessary::testing
