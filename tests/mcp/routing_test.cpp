// Routing in process: one request line in, the response line the connection writes once the
// handshake is done.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/cases.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/mcp_in_process.hpp"
#include "tests/support/mcp_lines.hpp"

namespace tessary::testing {
namespace {

// Checks the routing of single requests by feeding one request line to an in-process server and
// comparing the line it answers with, byte for byte. Each `RouteRow` pairs a request with its
// expected response, and the `Routing` fixture builds a fresh server per row. `request`, `result`
// and `error` all use id 4, so their lines match on the id. Rows cover ping, a repeated
// initialize, completion, prompts, resources, tools, tasks, unknown methods and id forms. Rows
// whose params break a method's shape expect the same -32601 error as unknown methods.
struct RouteRow {
  std::string_view name;
  std::string request;
  std::string response;
};
// Lets a failing case print just the row's name instead of its long request and response strings.
void PrintTo(const RouteRow& row, std::ostream* os) {
  *os << row.name;
}

// The params text goes in as given, so rows can send arrays, numbers or malformed shapes.
std::string request(std::string_view method, std::string_view params = {}) {
  return request_line(4, method, params);
}
std::string result(std::string_view text) {
  // `text` is inserted as-is, so it must already be a JSON value in the server's own spelling.
  return R"({"jsonrpc":"2.0","id":4,"result":)" + std::string(text) + "}";
}
std::string error(int code, std::string_view message) {
  return R"({"jsonrpc":"2.0","id":4,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
         std::string(message) + "\"}}";
}
std::string not_found(std::string_view method) {
  // The message is the method name alone. It is also what rows expect when a known method gets
  // params it rejects, as with `initialize` given `{}`.
  return error(-32601, method);
}

class Routing : public ::testing::TestWithParam<RouteRow> {
 protected:
  // Declared before `server_` because members are built in declaration order, and `server_` reads
  // `marketplace_.base_url()` while it is built.
  LocalServer marketplace_;  // a marketplace on 127.0.0.1, should a request reach one
  InProcessServer server_{marketplace_.base_url(), ""};
};

TEST_P(Routing, AnswersRequest) {
  // An exact string comparison, so the response's member order and spacing must match the row as
  // well as its values.
  EXPECT_EQ(server_.ask(GetParam().request), GetParam().response);
}

// The response always leads with `jsonrpc`, then `id`, then the result or error, whatever order
// the request used (`MembersInAnyOrder`). The id comes back with its type and value kept: a
// string, a negative number, 9223372036854775807 or an empty string. A task given to `tools/call`
// is refused with -32603 whatever its contents, while a task that is not an object gets -32601.
const RouteRow kRoutes[] = {
    {"PingWithoutParams", request("ping"), result("{}")},
    {"PingWithEmptyParams", request("ping", "{}"), result("{}")},
    {"PingWithOddParams", request("ping", "[1,\"x\"]"), result("{}")},
    {"LaterInitializeGetsOurVersion",
     request(
         "initialize",
         R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"other","version":"9"}})"),
     result(
         R"({"protocolVersion":"2025-03-26","capabilities":{"tools":{}},"serverInfo":{"name":"tessary-mcp","version":"0.3.2"}})")},
    {"LaterInitializeWithBadParams", request("initialize", "{}"), not_found("initialize")},
    {"LaterInitializeWithBadIcon",
     request(
         "initialize",
         R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"c","version":"9","icons":[{"src":"s","theme":"blue"}]}})"),
     not_found("initialize")},
    {"Completion",
     request("completion/complete",
             R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":""}})"),
     result(R"({"completion":{"values":[]}})")},
    {"CompletionWithoutParams", request("completion/complete"), not_found("completion/complete")},
    {"CompletionMetaNumber",
     request(
         "completion/complete",
         R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":""},"_meta":5})"),
     not_found("completion/complete")},
    {"CompletionContextArgumentNotString",
     request(
         "completion/complete",
         R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":""},"context":{"arguments":{"k":5}}})"),
     not_found("completion/complete")},
    {"SetLevel", request("logging/setLevel", R"({"level":"debug"})"),
     not_found("logging/setLevel")},
    {"PromptsGet", request("prompts/get", R"({"name":"p"})"), not_found("prompts/get")},
    {"PromptsList", request("prompts/list"), result(R"({"prompts":[]})")},
    {"PromptsListWithCursor", request("prompts/list", R"({"cursor":"next"})"),
     result(R"({"prompts":[]})")},
    {"ResourcesList", request("resources/list", "{}"), result(R"({"resources":[]})")},
    {"ResourceTemplatesList", request("resources/templates/list"),
     result(R"({"resourceTemplates":[]})")},
    {"ResourcesListNumberCursor", request("resources/list", R"({"cursor":2})"),
     not_found("resources/list")},
    {"ResourcesListMetaContentFree",
     request("resources/list", R"({"_meta":{"progressToken":false}})"),
     result(R"({"resources":[]})")},
    {"ResourcesRead", request("resources/read", R"({"uri":"file:///a"})"),
     not_found("resources/read")},
    {"ResourcesSubscribe", request("resources/subscribe", R"({"uri":"file:///a"})"),
     not_found("resources/subscribe")},
    {"ResourcesUnsubscribe", request("resources/unsubscribe", R"({"uri":"file:///a"})"),
     not_found("resources/unsubscribe")},
    {"ToolsCallWithTask", request("tools/call", R"({"name":"ping","task":{"ttl":1000}})"),
     error(-32603, "Task processing not implemented")},
    {"ToolsCallArgumentsArray", request("tools/call", R"({"name":"get_item","arguments":[1]})"),
     not_found("tools/call")},
    {"ToolsCallNameNumber", request("tools/call", R"({"name":7})"), not_found("tools/call")},
    {"ToolsCallWithoutParams", request("tools/call"), not_found("tools/call")},
    {"ToolsCallTaskNumber", request("tools/call", R"({"name":"ping","task":1})"),
     not_found("tools/call")},
    {"ToolsCallTaskContentFree", request("tools/call", R"({"name":"ping","task":{"ttl":"x"}})"),
     error(-32603, "Task processing not implemented")},
    {"ToolsListNumberCursor", request("tools/list", R"({"cursor":5})"), not_found("tools/list")},
    {"TasksGet", request("tasks/get", R"({"taskId":"t"})"), not_found("tasks/get")},
    {"TasksList", request("tasks/list"), not_found("tasks/list")},
    {"TasksResult", request("tasks/result", R"({"taskId":"t"})"), not_found("tasks/result")},
    {"TasksCancel", request("tasks/cancel", R"({"taskId":"t"})"), not_found("tasks/cancel")},
    {"UnknownMethod", request("vendor/do"), not_found("vendor/do")},
    {"MethodCaseKept", request("Tools/List"), not_found("Tools/List")},
    {"ClientSideRootsList", request("roots/list"), not_found("roots/list")},
    {"ClientSideSampling", request("sampling/createMessage", "{}"),
     not_found("sampling/createMessage")},
    {"NotificationMethodWithId", request("notifications/vendor"),
     not_found("notifications/vendor")},
    {"MethodWithEscapes", request(R"(a\"b\u00e9\n)"), not_found(R"(a\"bé\n)")},
    {"StringId", R"({"jsonrpc":"2.0","id":"abc","method":"ping"})",
     R"({"jsonrpc":"2.0","id":"abc","result":{}})"},
    {"NegativeId", R"({"jsonrpc":"2.0","id":-12,"method":"ping"})",
     R"({"jsonrpc":"2.0","id":-12,"result":{}})"},
    {"LargestId", R"({"jsonrpc":"2.0","id":9223372036854775807,"method":"ping"})",
     R"({"jsonrpc":"2.0","id":9223372036854775807,"result":{}})"},
    {"EmptyStringId", R"({"jsonrpc":"2.0","id":"","method":"ping"})",
     R"({"jsonrpc":"2.0","id":"","result":{}})"},
    {"MembersInAnyOrder", R"({"method":"ping","id":7,"jsonrpc":"2.0"})",
     R"({"jsonrpc":"2.0","id":7,"result":{}})"},
};
// `ValuesIn` makes one test per row; `case_name<RouteRow>` is the name generator gtest uses for
// each instance.
INSTANTIATE_TEST_SUITE_P(Requests, Routing, ::testing::ValuesIn(kRoutes), case_name<RouteRow>);

}  // namespace
}  // namespace tessary::testing
