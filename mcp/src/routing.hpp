#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/src/runtime/task.hpp"
#include "mcp/src/jsonrpc.hpp"
#include "mcp/src/request_context.hpp"
#include "mcp/src/server.hpp"

namespace tessary::mcp {

// The result's JSON text, or the error.
using RouteAnswer = std::variant<std::string, RpcError>;

// The answer to one request when it needs no REST request (the protocol's own answers, the
// defaults and errors, tools/list once the scopes are cached); nullopt when it does.
std::optional<RouteAnswer> answer_at_once(McpServer& server, std::string_view method,
                                          const Json* params, RequestContext& context);

// The answer to one request: the server's handlers for initialize, tools/list and tools/call,
// the fixed default answers for everything else. `params` is nullptr when absent. Everything
// passed in must outlive the task.
runtime::Task<RouteAnswer> route_request(McpServer& server, std::string_view method,
                                         const Json* params, RequestContext& context);

// The response line of an answer.
std::string answer_line(const RequestId& id, const RouteAnswer& answer);

}  // namespace tessary::mcp
