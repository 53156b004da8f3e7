#pragma once

// The server binary over real pipes, past its handshake, for talking to line by line.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/mcp_lines.hpp"
#include "tests/support/process.hpp"

namespace tessary::testing {

class McpSession {
 public:
  // Starts the binary and runs the handshake, expecting the initialize answer.
  explicit McpSession(ProcessOptions options = {});

  Process& process() { return *process_; }
  // Writes `line` and its line break; false when that fails.
  bool send(std::string_view line);
  std::optional<std::string> read(std::chrono::milliseconds wait = kProcessWait);
  // send, then read; nullopt when the send failed.
  std::optional<std::string> ask(std::string_view line,
                                 std::chrono::milliseconds wait = kProcessWait);
  // Closes the input and waits for the end.
  ExitStatus end_input();
  // Ends the input; the server must end with status 0 and nothing on stderr.
  void finish();

 private:
  std::unique_ptr<Process> process_;
};

// `options` with the marketplace at `base_url`, and the agent token unless it is empty.
ProcessOptions marketplace_options(const std::string& base_url, std::string_view token = {},
                                   ProcessOptions options = {});

}  // namespace tessary::testing
