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

RouteAnswer route_request(McpServer& server, std::string_view method, const Json* params,
                          RequestContext& context) {
  static const Json kNoParams = Json::object();
  switch (request_kind(method, params)) {
    case RequestKind::Ping:
      return std::string("{}");
    case RequestKind::Initialize:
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
      return handle_tools_call(server, *params);
    case RequestKind::ToolsList:
      return handle_tools_list(server, params != nullptr ? *params : kNoParams);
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
      break;
  }
  return method_not_found(method);
}

std::string answer_line(const RequestId& id, const RouteAnswer& answer) {
  if (const auto* result = std::get_if<std::string>(&answer)) return response_line(id, *result);
  const auto& error = std::get<RpcError>(answer);
  return error_line(id, error.code, error.message);
}

}  // namespace tessary::mcp
