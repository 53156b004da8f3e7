#pragma once

#include <string>

#include "core/src/json.hpp"
#include "mcp/src/server.hpp"

namespace tessary::mcp {

// Result JSON text (compact, fixed member order) of tools/list.
std::string handle_tools_list(McpServer& server, const Json& params);
// params have the tool-call form and carry no task object.
std::string handle_tools_call(McpServer& server, const Json& params);

}  // namespace tessary::mcp
