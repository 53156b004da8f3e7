/*
 * Wraps a Process running the server binary. The constructor starts it and completes the MCP
 * handshake, then send, read and ask trade single lines. end_input or finish closes stdin and
 * reaps the child. Checks report through gtest macros, so a failed step marks the test without
 * throwing.
 */
#include "tests/support/mcp_session.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tessary::testing {

McpSession::McpSession(ProcessOptions options)
    : process_(Process::start(server_binary(), std::move(options))) {
  if (!process_) {
    ADD_FAILURE() << "cannot start " << server_binary();
    return;
  }
  // Both handshake lines go in one write. A JSON-RPC notification gets no answer, so exactly one
  // line, equal to init_response(), is expected back.
  EXPECT_TRUE(process_->write(kHandshake));
  EXPECT_EQ(process_->read_line(), init_response());
}

bool McpSession::send(std::string_view line) {
  return process_->write(std::string(line) + "\n");
}

std::optional<std::string> McpSession::read(std::chrono::milliseconds wait) {
  return process_->read_line(wait);
}

std::optional<std::string> McpSession::ask(std::string_view line, std::chrono::milliseconds wait) {
  if (!send(line)) return std::nullopt;
  return read(wait);
}

ExitStatus McpSession::end_input() {
  process_->close_stdin();
  return process_->wait();
}

void McpSession::finish() {
  EXPECT_EQ(end_input(), exited_with(0));
  EXPECT_EQ(process_->stderr_text(), "");
}

ProcessOptions marketplace_options(const std::string& base_url, std::string_view token,
                                   ProcessOptions options) {
  // Process::start drops every inherited TESSARY_* variable, so these entries and any others in
  // options.env are the only ones of that prefix the child sees.
  options.env.emplace_back("TESSARY_BASE_URL", base_url);
  if (!token.empty()) options.env.emplace_back("TESSARY_AGENT_TOKEN", std::string(token));
  return options;
}

}  // namespace tessary::testing
