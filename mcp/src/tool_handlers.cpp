// TEMPORARY: placeholder answers until the tool listing and the tool calls are built; that work
// replaces this whole file.
#include "mcp/src/tool_handlers.hpp"

namespace tessary::mcp {

std::string handle_tools_list(McpServer& /*server*/, const Json& /*params*/) {
  return R"({"tools":[]})";
}

std::string handle_tools_call(McpServer& /*server*/, const Json& /*params*/) {
  return R"({"content":[{"type":"text","text":"{\"error\":\"SERVER_ERROR\",\"message\":\"Platform error. Please retry later\"}"}],"isError":false})";
}

}  // namespace tessary::mcp
