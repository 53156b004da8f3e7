#include "mcp/src/tool_handlers.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "core/src/runtime/blocking_pool.hpp"
#include "core/src/tools/handlers.hpp"
#include "core/src/tools/registry.hpp"
#include "mcp/src/release_at_exit.hpp"

namespace tessary::mcp {

namespace {

constexpr std::string_view kPing = "ping";

// One listed tool: "name", "description", "inputSchema", in that order.
void append_mcp_tool(std::string& out, const ToolDef& tool) {
  out += R"({"name":)";
  append_json_string(out, tool.name);
  out += R"(,"description":)";
  append_json_string(out, tool.description);
  out += R"(,"inputSchema":)";
  append_json(out, tool.input_schema);
  out += '}';
}

// The one-text-item result; the text is a JSON document written again as a JSON string.
std::string call_result(const Json& text_value) {
  std::string out = R"({"content":[{"type":"text","text":)";
  append_json_string(out, write_json(text_value));
  out += R"(}],"isError":false})";
  return out;
}

Json refusal(std::string_view required_scope) {
  return Json{{"error", "Insufficient scope. Required: " + std::string(required_scope)}};
}

}  // namespace

std::string tools_list_text(const ScopeSet& scopes) {
  const std::vector<ToolDef> tools = tools_for_scopes(scopes);
  std::string out = R"({"tools":[)";
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i != 0) out += ',';
    append_mcp_tool(out, tools[i]);
  }
  out += "]}";
  return out;
}

runtime::Task<std::string> handle_tools_list(McpServer& server, const Json& /*params*/) {
  runtime::Task<ScopeSet> fetch = token_scopes(server);
  const ScopeSet scopes = co_await fetch;
  co_return tools_list_text(scopes);
}

runtime::Task<std::string> handle_tools_call(McpServer& server, const Json& params) {
  static const Json kNoArguments = Json::object();
  const Json* name_member = find_member(params, "name");
  const std::string_view name = name_member != nullptr && name_member->is_string()
                                    ? std::string_view(name_member->get_ref<const std::string&>())
                                    : std::string_view();
  const Json* arguments_member = find_member(params, "arguments");
  const Json& args = arguments_member != nullptr && !arguments_member->is_null() ? *arguments_member
                                                                                 : kNoArguments;

  // ping first, then the registry, then the scopes: ping and unknown names never fetch scopes.
  if (name != kPing) {
    if (const std::optional<ToolDef> tool = find_tool(name)) {
      runtime::Task<ScopeSet> fetch = token_scopes(server);
      const ScopeSet scopes = co_await fetch;
      if (!scopes.contains(std::string(tool->required_scope))) {
        co_return call_result(refusal(tool->required_scope));
      }
    }
  }
  runtime::Task<Outcome> call = dispatch_tool(name, server.client, args);
  Outcome outcome = co_await call;
  if (outcome) {
    Json& value = outcome.value();
    auto text_and_release = [&value] {
      const ReleaseAtExit release(value);
      return call_result(value);
    };
    if (!text_reaches(value, kOffWorkerJsonBytes)) co_return text_and_release();
    co_return co_await runtime::off_worker(text_and_release);
  }
  if (name == kPing) co_return call_result(Json{{"error", outcome.error().display_text()}});
  co_return call_result(outcome.error().to_json());
}

}  // namespace tessary::mcp
