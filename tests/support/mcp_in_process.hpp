#pragma once

// The server's request chain called in process: the state the binary builds from its
// configuration, and one request line in, its response line out, as a connection would do it
// after the handshake.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/src/request_context.hpp"
#include "mcp/src/server.hpp"

namespace tessary::testing {

// The server state of a process started with TESSARY_BASE_URL=`base_url` and
// TESSARY_AGENT_TOKEN=`agent_token`.
std::shared_ptr<mcp::McpServer> configured_server(std::string base_url, std::string agent_token);

class InProcessServer {
 public:
  // The server of a process started with TESSARY_BASE_URL=`base_url` and
  // TESSARY_AGENT_TOKEN=`agent_token`.
  InProcessServer(std::string base_url, std::string agent_token);

  // The response line to a request line, without its line break; nullopt when the line is not
  // a request. Safe to call from several threads at once.
  std::optional<std::string> ask(std::string_view request_line);

 private:
  std::shared_ptr<mcp::McpServer> server_;
  mcp::ClientInfoRecord client_info_;
};

}  // namespace tessary::testing
