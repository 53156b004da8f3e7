/*
 * Turns a request's method and parameters into its answer. answer_at_once settles everything that
 * needs no waiting: ping, initialize, the fixed empty lists, and every error. It returns nullopt
 * in exactly two cases: a tool call without a task, and a tool list whose scopes are not cached.
 * route_request awaits the tool handlers for those two cases. answer_line wraps either a result or
 * an error into a JSON-RPC line.
 */
#include "mcp/src/routing.hpp"

#include "mcp/src/initialize.hpp"
#include "mcp/src/param_forms.hpp"
#include "mcp/src/tool_handlers.hpp"

namespace tessary::mcp {

namespace {
RpcError method_not_found(std::string_view method) {
  return {METHOD_NOT_FOUND, std::string(method)};
}
}  // namespace

std::optional<RouteAnswer> answer_at_once(McpServer& server, std::string_view method,
                                          const Json* params, RequestContext& context) {
  switch (request_kind(method, params)) {
    case RequestKind::Ping:
      return std::string("{}");
    case RequestKind::Initialize:
      // Here params is not null, because the Initialize form requires "params" to be present.
      return handle_initialize(server, *params, context).to_json_text();
    case RequestKind::CompletionComplete:
      return std::string(R"({"completion":{"values":[]}})");
    case RequestKind::PromptsList:
      return std::string(R"({"prompts":[]})");
    case RequestKind::ResourcesList:
      return std::string(R"({"resources":[]})");
    case RequestKind::ResourcesTemplatesList:
      return std::string(R"({"resourceTemplates":[]})");
    case RequestKind::ToolsCall:
      if (asks_for_task(*params))
        return RpcError{INTERNAL_ERROR, "Task processing not implemented"};
      return std::nullopt;
    case RequestKind::ToolsList:
      if (const std::optional<ScopeSet> scopes = cached_scopes(server)) {
        return tools_list_text(*scopes);
      }
      return std::nullopt;
    case RequestKind::LoggingSetLevel:
    case RequestKind::PromptsGet:
    case RequestKind::ResourcesRead:
    case RequestKind::ResourcesSubscribe:
    case RequestKind::ResourcesUnsubscribe:
    case RequestKind::TasksGet:
    case RequestKind::TasksList:
    case RequestKind::TasksResult:
    case RequestKind::TasksCancel:
    case RequestKind::Unrecognised:
      // Known methods that this server does not serve share the unrecognised path. They all get
      // METHOD_NOT_FOUND, with the method name as the message.
      break;
  }
  return method_not_found(method);
}

runtime::Task<RouteAnswer> route_request(McpServer& server, std::string_view method,
                                         const Json* params, RequestContext& context) {
  // This empty object is handed to the list handler when a tools/list request carries no "params".
  static const Json kNoParams = Json::object();
  if (std::optional<RouteAnswer> answer = answer_at_once(server, method, params, context)) {
    co_return std::move(*answer);
  }
  // Only a task-free tool call or an uncached tool list reaches this point, so every request other
  // than a tool call here is a tools/list.
  if (request_kind(method, params) == RequestKind::ToolsCall) {
    runtime::Task<std::string> call = handle_tools_call(server, *params);
    co_return co_await call;
  }
  runtime::Task<std::string> list =
      handle_tools_list(server, params != nullptr ? *params : kNoParams);
  co_return co_await list;
}

std::string answer_line(const RequestId& id, const RouteAnswer& answer) {
  // A string variant holds result JSON text that is placed unchanged after "result".
  if (const auto* result = std::get_if<std::string>(&answer)) return response_line(id, *result);
  const auto& error = std::get<RpcError>(answer);
  return error_line(id, error.code, error.message);
}

}  // namespace tessary::mcp
