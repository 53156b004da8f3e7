#pragma once

// The server's connection in process, over two pipes: the runtime, the output queue and the
// server state as the binary builds them, the handshake and the service on a thread of their
// own, and the test on the other ends of the pipes.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/src/runtime/runtime.hpp"
#include "mcp/src/output_queue.hpp"
#include "tests/support/mcp_lines.hpp"
#include "tests/support/process.hpp"

namespace tessary::testing {

class ConnectionUnderTest {
 public:
  // A connection configured with TESSARY_BASE_URL=`base_url` and
  // TESSARY_AGENT_TOKEN=`agent_token`, waiting for its first line.
  explicit ConnectionUnderTest(std::string base_url = {}, std::string agent_token = {});
  // Ends the input when it is still open and waits for the loop.
  ~ConnectionUnderTest();
  ConnectionUnderTest(const ConnectionUnderTest&) = delete;
  ConnectionUnderTest& operator=(const ConnectionUnderTest&) = delete;

  // Writes the handshake and expects the initialize answer.
  void handshake();

  // Writes all of `bytes` to the input; false when that fails.
  bool write(std::string_view bytes);
  // Writes `line` and its line break.
  bool send(std::string_view line);
  // The next output line (without its "\n"), or nullopt when none came in time or the output
  // ended first.
  std::optional<std::string> read(std::chrono::milliseconds wait = kProcessWait);
  // send, then read; nullopt when the send failed.
  std::optional<std::string> ask(std::string_view line,
                                 std::chrono::milliseconds wait = kProcessWait);

  // Closes the input and waits, bounded, for the loop to end: how the handshake or the service
  // failed, nullopt when the input ended after a good handshake.
  std::optional<std::string> end_input();
  // Ends the input; the loop must end without a failure.
  void finish();
  // What the output held after the lines read; call after end_input.
  std::string pending_output();

 private:
  using Clock = std::chrono::steady_clock;

  void run();
  // Reads what the output has by `deadline` onto `received_`; false when nothing came in time
  // or the output ended.
  bool receive(Clock::time_point deadline);

  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<mcp::OutputQueue> output_;
  int input_write_ = -1, input_read_ = -1;
  int output_write_ = -1, output_read_ = -1;
  std::string received_;  // output read and not yet taken as lines
  bool output_ended_ = false;

  std::mutex mutex_;
  std::condition_variable ended_;
  bool loop_ended_ = false;
  std::optional<std::string> failure_;
  std::string base_url_, agent_token_;
  std::thread loop_;
};

}  // namespace tessary::testing
