#pragma once

#include <string>
#include <string_view>

#include "core/src/json/json.hpp"
#include "mcp/src/request_context.hpp"
#include "mcp/src/server.hpp"

namespace tessary::mcp {

inline constexpr std::string_view SERVER_NAME = "tessary-mcp";
inline constexpr std::string_view SERVER_VERSION = "0.3.2";
inline constexpr std::string_view PROTOCOL_VERSION = "2025-03-26";

// The answer to `initialize`: capabilities `tools` only, no instructions.
struct InitializeResult {
  std::string protocol_version;
  std::string server_name;
  std::string server_version;

  // {"protocolVersion":..,"capabilities":{"tools":{}},"serverInfo":{"name":..,"version":..}}
  std::string to_json_text() const;
};

// The server's identity; the same value on every call.
InitializeResult initialize_result();

// Records the client information when none is recorded yet, and answers `initialize_result`.
InitializeResult handle_initialize(McpServer& server, const Json& params, RequestContext& context);

// The answer to the handshake's `initialize`: as `handle_initialize`, with the version
// negotiated from the client's "protocolVersion", a string in every Initialize request.
InitializeResult handle_handshake_initialize(McpServer& server, const Json& params,
                                             RequestContext& context);

// The handshake's version: the client's when it sorts byte-wise before ours, else ours.
std::string negotiated_protocol_version(std::string_view requested);

}  // namespace tessary::mcp
