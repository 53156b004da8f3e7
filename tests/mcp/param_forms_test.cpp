#include "mcp/src/param_forms.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/cases.hpp"

namespace tessary::mcp {
namespace {

using K = RequestKind;

struct FormRow {
  std::string_view name;
  std::string_view method;
  std::optional<std::string_view> params;  // JSON text; nullopt: no "params"
  RequestKind expected;
};
void PrintTo(const FormRow& row, std::ostream* os) {
  *os << row.name;
}

class ParamForms : public ::testing::TestWithParam<FormRow> {};

TEST_P(ParamForms, GivesKind) {
  const FormRow& row = GetParam();
  std::optional<Json> params;
  if (row.params) params = Json::parse(*row.params);
  EXPECT_EQ(request_kind(row.method, params ? &*params : nullptr), row.expected);
}

constexpr std::string_view kInit =
    R"({"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"c","version":"1"}})";

const FormRow kForms[] = {
    {"PingWithoutParams", "ping", std::nullopt, K::Ping},
    {"PingWithAnyParams", "ping", "[1,2]", K::Ping},
    {"PingNullParams", "ping", "null", K::Ping},
    {"Initialize", "initialize", kInit, K::Initialize},
    {"InitializeExtraMembers", "initialize",
     R"({"protocolVersion":"x","capabilities":{"roots":{}},"clientInfo":{"name":"c","version":"1","title":"t"},"more":1})",
     K::Initialize},
    {"InitializeWithoutParams", "initialize", std::nullopt, K::Unrecognised},
    {"InitializeVersionNotString", "initialize",
     R"({"protocolVersion":1,"capabilities":{},"clientInfo":{"name":"c","version":"1"}})",
     K::Unrecognised},
    {"InitializeWithoutCapabilities", "initialize",
     R"({"protocolVersion":"v","clientInfo":{"name":"c","version":"1"}})", K::Unrecognised},
    {"InitializeCapabilitiesNotObject", "initialize",
     R"({"protocolVersion":"v","capabilities":[],"clientInfo":{"name":"c","version":"1"}})",
     K::Unrecognised},
    {"InitializeClientInfoWithoutVersion", "initialize",
     R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c"}})", K::Unrecognised},
    {"InitializeClientInfoNameNotString", "initialize",
     R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":1,"version":"1"}})",
     K::Unrecognised},
    {"CompletionForPrompt", "completion/complete",
     R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"v"}})",
     K::CompletionComplete},
    {"CompletionForResource", "completion/complete",
     R"({"ref":{"type":"ref/resource","uri":"file:///x"},"argument":{"name":"a","value":"v"}})",
     K::CompletionComplete},
    {"CompletionUnknownRefType", "completion/complete",
     R"({"ref":{"type":"ref/other","name":"p"},"argument":{"name":"a","value":"v"}})",
     K::Unrecognised},
    {"CompletionPromptRefWithoutName", "completion/complete",
     R"({"ref":{"type":"ref/prompt","uri":"u"},"argument":{"name":"a","value":"v"}})",
     K::Unrecognised},
    {"CompletionArgumentWithoutValue", "completion/complete",
     R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a"}})", K::Unrecognised},
    {"SetLevel", "logging/setLevel", R"({"level":"warning"})", K::LoggingSetLevel},
    {"SetLevelUnknownLevel", "logging/setLevel", R"({"level":"verbose"})", K::Unrecognised},
    {"SetLevelWithoutParams", "logging/setLevel", std::nullopt, K::Unrecognised},
    {"PromptsGet", "prompts/get", R"({"name":"p"})", K::PromptsGet},
    {"PromptsGetWithoutName", "prompts/get", "{}", K::Unrecognised},
    {"PromptsListWithoutParams", "prompts/list", std::nullopt, K::PromptsList},
    {"PromptsListWithCursor", "prompts/list", R"({"cursor":"c"})", K::PromptsList},
    {"PromptsListNullCursor", "prompts/list", R"({"cursor":null})", K::PromptsList},
    {"PromptsListNumberCursor", "prompts/list", R"({"cursor":3})", K::Unrecognised},
    {"PromptsListMetaObject", "prompts/list", R"({"_meta":{"progressToken":1}})", K::PromptsList},
    {"PromptsListMetaNotObject", "prompts/list", R"({"_meta":"m"})", K::Unrecognised},
    {"PromptsListParamsNotObject", "prompts/list", "[]", K::Unrecognised},
    {"ResourcesList", "resources/list", "{}", K::ResourcesList},
    {"ResourceTemplatesList", "resources/templates/list", R"({"cursor":"x"})",
     K::ResourcesTemplatesList},
    {"ResourcesRead", "resources/read", R"({"uri":"file:///a"})", K::ResourcesRead},
    {"ResourcesReadUriNotString", "resources/read", R"({"uri":1})", K::Unrecognised},
    {"ResourcesSubscribe", "resources/subscribe", R"({"uri":"u"})", K::ResourcesSubscribe},
    {"ResourcesUnsubscribe", "resources/unsubscribe", R"({"uri":"u"})", K::ResourcesUnsubscribe},
    {"ResourcesUnsubscribeWithoutUri", "resources/unsubscribe", "{}", K::Unrecognised},
    {"ToolsCall", "tools/call", R"({"name":"get_item","arguments":{"item_id":1}})", K::ToolsCall},
    {"ToolsCallNullMembers", "tools/call",
     R"({"name":"x","arguments":null,"task":null,"_meta":null})", K::ToolsCall},
    {"ToolsCallExtraMember", "tools/call", R"({"name":"x","other":[1]})", K::ToolsCall},
    {"ToolsCallWithTask", "tools/call", R"({"name":"x","task":{"ttl":5}})", K::ToolsCall},
    {"ToolsCallWithoutParams", "tools/call", std::nullopt, K::Unrecognised},
    {"ToolsCallNameNumber", "tools/call", R"({"name":1})", K::Unrecognised},
    {"ToolsCallArgumentsArray", "tools/call", R"({"name":"get_item","arguments":[1]})",
     K::Unrecognised},
    {"ToolsCallTaskString", "tools/call", R"({"name":"x","task":"t"})", K::Unrecognised},
    {"ToolsCallMetaNumber", "tools/call", R"({"name":"x","_meta":1})", K::Unrecognised},
    {"ToolsListWithoutParams", "tools/list", std::nullopt, K::ToolsList},
    {"ToolsListStringCursor", "tools/list", R"({"cursor":"abc"})", K::ToolsList},
    {"ToolsListNumberCursor", "tools/list", R"({"cursor":1})", K::Unrecognised},
    {"TasksGet", "tasks/get", R"({"taskId":"t"})", K::TasksGet},
    {"TasksGetNumberTaskId", "tasks/get", R"({"taskId":1})", K::Unrecognised},
    {"TasksList", "tasks/list", std::nullopt, K::TasksList},
    {"TasksResult", "tasks/result", R"({"taskId":"t"})", K::TasksResult},
    {"TasksCancel", "tasks/cancel", R"({"taskId":"t"})", K::TasksCancel},
    {"TasksCancelWithoutParams", "tasks/cancel", std::nullopt, K::Unrecognised},
    {"MethodCaseMatters", "Ping", std::nullopt, K::Unrecognised},
    {"ClientSideMethod", "roots/list", std::nullopt, K::Unrecognised},
    {"EmptyMethod", "", std::nullopt, K::Unrecognised},
};
INSTANTIATE_TEST_SUITE_P(Methods, ParamForms, ::testing::ValuesIn(kForms),
                         testing::case_name<FormRow>);

TEST(AsksForTask, OnlyAnObjectCounts) {
  EXPECT_TRUE(asks_for_task(Json::parse(R"({"name":"x","task":{}})")));
  EXPECT_FALSE(asks_for_task(Json::parse(R"({"name":"x","task":null})")));
  EXPECT_FALSE(asks_for_task(Json::parse(R"({"name":"x"})")));
}

}  // namespace
}  // namespace tessary::mcp
