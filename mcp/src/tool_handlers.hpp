#pragma once

#include <string>

#include "core/src/json/json.hpp"
#include "core/src/runtime/task.hpp"
#include "mcp/src/server.hpp"

namespace tessary::mcp {

// Result JSON text (compact, fixed member order) of tools/list for these scopes.
std::string tools_list_text(const ScopeSet& scopes);
// The same for the token's scopes. The server must outlive the task.
runtime::Task<std::string> handle_tools_list(McpServer& server, const Json& params);
// params have the tool-call form and carry no task object. The server and the params must
// outlive the task.
runtime::Task<std::string> handle_tools_call(McpServer& server, const Json& params);

}  // namespace tessary::mcp
