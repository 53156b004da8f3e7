/*
 * Checks request_kind, which takes a method name and optional params and gives a RequestKind,
 * against a table of accepted and refused parameter shapes for each method. It also checks
 * asks_for_task on the task member of call params. Each row's params text is parsed into Json and
 * passed by pointer, or as null when the row has none, so an absent params member differs from an
 * explicit JSON null. Unrecognised covers both unknown method names and known methods whose params
 * break the shape the rows set out.
 */
#include "mcp/src/param_forms.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/cases.hpp"

namespace tessary::mcp {
namespace {

using K = RequestKind;

// One case: method is matched exactly, params is JSON text parsed on each run, and expected is the
// kind request_kind must return.
struct FormRow {
  std::string_view name;
  std::string_view method;
  std::optional<std::string_view> params;  // JSON text; nullopt: no "params"
  RequestKind expected;
};
// Prints just the row name, which gtest would otherwise replace with the struct's raw bytes.
void PrintTo(const FormRow& row, std::ostream* os) {
  *os << row.name;
}

// Parameterised fixture: each kForms row becomes a test named after the row.
class ParamForms : public ::testing::TestWithParam<FormRow> {};

TEST_P(ParamForms, GivesKind) {
  const FormRow& row = GetParam();
  // The parsed value lives in this local optional, so the pointer taken from it stays valid for
  // the whole request_kind call. A row without params passes nullptr instead.
  std::optional<Json> params;
  if (row.params) params = Json::parse(*row.params);
  EXPECT_EQ(request_kind(row.method, params ? &*params : nullptr), row.expected);
}

// The smallest initialize params the rows accept: a string protocolVersion, an object capabilities
// and a clientInfo with string name and version. Extra members pass at every level, but optional
// ones that appear are checked: title, description and websiteUrl must be strings, and icons must
// be an array of objects with src, a string mimeType, string sizes and a known theme, so "dim"
// fails. roots, sampling.context, elicitation.form and task requests must be objects, listChanged
// must be a boolean and experimental entries must be objects. An unknown capability such as
// "vendor":5 passes, and _meta must be an object.
constexpr std::string_view kInit =
    R"({"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"c","version":"1"}})";

// completion/complete needs a ref of type ref/prompt with a name or ref/resource with a uri, plus
// an argument with a string name and value. Other ref types fail, and an optional context must be
// an object whose arguments map to strings. logging/setLevel needs a known level: "warning" passes
// and "verbose" fails. prompts/get needs a string name, and its arguments, if present, must be an
// object of strings, the empty string included. List methods take no params or an object whose
// cursor is a string or null; a number cursor or array params fail.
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
    {"InitializeFullClientInfo", "initialize",
     R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c","version":"1","title":"C","description":"d","websiteUrl":"https://c.example","icons":[{"src":"https://c.example/i.png","mimeType":"image/png","sizes":["48x48"],"theme":"dark"}]}})",
     K::Initialize},
    {"InitializeClientTitleNotString", "initialize",
     R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c","version":"1","title":5}})",
     K::Unrecognised},
    {"InitializeClientDescriptionNotString", "initialize",
     R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c","version":"1","description":[]}})",
     K::Unrecognised},
    {"InitializeWebsiteUrlNotString", "initialize",
     R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c","version":"1","websiteUrl":null}})",
     K::Unrecognised},
    {"InitializeIconsNotArray", "initialize",
     R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c","version":"1","icons":{"src":"s"}}})",
     K::Unrecognised},
    {"InitializeIconWithoutSrc", "initialize",
     R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c","version":"1","icons":[{"mimeType":"image/png"}]}})",
     K::Unrecognised},
    {"InitializeIconNotObject", "initialize",
     R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c","version":"1","icons":["s"]}})",
     K::Unrecognised},
    {"InitializeIconMimeTypeNotString", "initialize",
     R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c","version":"1","icons":[{"src":"s","mimeType":1}]}})",
     K::Unrecognised},
    {"InitializeIconSizesNotStrings", "initialize",
     R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c","version":"1","icons":[{"src":"s","sizes":[48]}]}})",
     K::Unrecognised},
    {"InitializeIconUnknownTheme", "initialize",
     R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c","version":"1","icons":[{"src":"s","theme":"dim"}]}})",
     K::Unrecognised},
    {"InitializeAllCapabilities", "initialize",
     R"({"protocolVersion":"v","capabilities":{"elicitation":{"form":{},"url":{}},"experimental":{"x":{"y":1}},"roots":{"listChanged":true},"sampling":{"context":{},"tools":{}},"tasks":{"cancel":{},"list":{},"requests":{"elicitation":{"create":{}},"sampling":{"createMessage":{}}}},"vendor":5},"clientInfo":{"name":"c","version":"1"}})",
     K::Initialize},
    {"InitializeRootsNotObject", "initialize",
     R"({"protocolVersion":"v","capabilities":{"roots":true},"clientInfo":{"name":"c","version":"1"}})",
     K::Unrecognised},
    {"InitializeListChangedNotBoolean", "initialize",
     R"({"protocolVersion":"v","capabilities":{"roots":{"listChanged":"yes"}},"clientInfo":{"name":"c","version":"1"}})",
     K::Unrecognised},
    {"InitializeExperimentalValueNotObject", "initialize",
     R"({"protocolVersion":"v","capabilities":{"experimental":{"x":1}},"clientInfo":{"name":"c","version":"1"}})",
     K::Unrecognised},
    {"InitializeSamplingContextNotObject", "initialize",
     R"({"protocolVersion":"v","capabilities":{"sampling":{"context":"all"}},"clientInfo":{"name":"c","version":"1"}})",
     K::Unrecognised},
    {"InitializeElicitationFormNotObject", "initialize",
     R"({"protocolVersion":"v","capabilities":{"elicitation":{"form":true}},"clientInfo":{"name":"c","version":"1"}})",
     K::Unrecognised},
    {"InitializeTaskRequestNotObject", "initialize",
     R"({"protocolVersion":"v","capabilities":{"tasks":{"requests":{"sampling":{"createMessage":1}}}},"clientInfo":{"name":"c","version":"1"}})",
     K::Unrecognised},
    {"InitializeMetaNotObject", "initialize",
     R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c","version":"1"},"_meta":"m"})",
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
    {"CompletionWithAllMembers", "completion/complete",
     R"({"ref":{"type":"ref/prompt","name":"p","title":"P"},"argument":{"name":"a","value":"v"},"context":{"arguments":{"k":"v"}},"_meta":{"progressToken":"t"}})",
     K::CompletionComplete},
    {"CompletionMetaNumber", "completion/complete",
     R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"v"},"_meta":5})",
     K::Unrecognised},
    {"CompletionMetaNull", "completion/complete",
     R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"v"},"_meta":null})",
     K::Unrecognised},
    {"CompletionContextNumber", "completion/complete",
     R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"v"},"context":5})",
     K::Unrecognised},
    {"CompletionContextArgumentNotString", "completion/complete",
     R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"v"},"context":{"arguments":{"k":5}}})",
     K::Unrecognised},
    {"CompletionContextArgumentsArray", "completion/complete",
     R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"v"},"context":{"arguments":[]}})",
     K::Unrecognised},
    {"CompletionRefTitleNotString", "completion/complete",
     R"({"ref":{"type":"ref/prompt","name":"p","title":5},"argument":{"name":"a","value":"v"}})",
     K::Unrecognised},
    {"CompletionArgumentNameNotString", "completion/complete",
     R"({"ref":{"type":"ref/resource","uri":"u"},"argument":{"name":1,"value":"v"}})",
     K::Unrecognised},
    {"SetLevel", "logging/setLevel", R"({"level":"warning"})", K::LoggingSetLevel},
    {"SetLevelUnknownLevel", "logging/setLevel", R"({"level":"verbose"})", K::Unrecognised},
    {"SetLevelWithoutParams", "logging/setLevel", std::nullopt, K::Unrecognised},
    {"SetLevelMetaNotObject", "logging/setLevel", R"({"level":"info","_meta":[]})",
     K::Unrecognised},
    {"PromptsGet", "prompts/get", R"({"name":"p"})", K::PromptsGet},
    {"PromptsGetWithoutName", "prompts/get", "{}", K::Unrecognised},
    {"PromptsGetWithArguments", "prompts/get", R"({"name":"p","arguments":{"a":"1","b":""}})",
     K::PromptsGet},
    {"PromptsGetArgumentNotString", "prompts/get", R"({"name":"p","arguments":{"a":1}})",
     K::Unrecognised},
    {"PromptsGetArgumentsNotObject", "prompts/get", R"({"name":"p","arguments":"a=1"})",
     K::Unrecognised},
    {"PromptsGetMetaNotObject", "prompts/get", R"({"name":"p","_meta":1})", K::Unrecognised},
    {"PromptsListWithoutParams", "prompts/list", std::nullopt, K::PromptsList},
    {"PromptsListWithCursor", "prompts/list", R"({"cursor":"c"})", K::PromptsList},
    {"PromptsListNullCursor", "prompts/list", R"({"cursor":null})", K::PromptsList},
    {"PromptsListNumberCursor", "prompts/list", R"({"cursor":3})", K::Unrecognised},
    {"PromptsListMetaObject", "prompts/list", R"({"_meta":{"progressToken":1}})", K::PromptsList},
    {"PromptsListMetaNotObject", "prompts/list", R"({"_meta":"m"})", K::Unrecognised},
    {"PromptsListMetaNull", "prompts/list", R"({"_meta":null})", K::Unrecognised},
    {"PagingMetaContentFree", "prompts/list", R"({"_meta":{"progressToken":{}}})", K::PromptsList},
    {"ProgressTokenString", "prompts/get", R"({"name":"p","_meta":{"progressToken":"t"}})",
     K::PromptsGet},
    {"ProgressTokenIntegralNumber", "prompts/get", R"({"name":"p","_meta":{"progressToken":2.0}})",
     K::PromptsGet},
    {"ProgressTokenFraction", "prompts/get", R"({"name":"p","_meta":{"progressToken":1.5}})",
     K::Unrecognised},
    {"ProgressTokenBoolean", "prompts/get", R"({"name":"p","_meta":{"progressToken":true}})",
     K::Unrecognised},
    {"ProgressTokenNull", "prompts/get", R"({"name":"p","_meta":{"progressToken":null}})",
     K::Unrecognised},
    {"MetaOtherMembersFree", "prompts/get", R"({"name":"p","_meta":{"vendor/x":[1]}})",
     K::PromptsGet},
    {"PromptsListParamsNotObject", "prompts/list", "[]", K::Unrecognised},
    {"ResourcesList", "resources/list", "{}", K::ResourcesList},
    {"ResourceTemplatesList", "resources/templates/list", R"({"cursor":"x"})",
     K::ResourcesTemplatesList},
    {"ResourcesRead", "resources/read", R"({"uri":"file:///a"})", K::ResourcesRead},
    {"ResourcesReadUriNotString", "resources/read", R"({"uri":1})", K::Unrecognised},
    {"ResourcesReadMetaNotObject", "resources/read", R"({"uri":"u","_meta":true})",
     K::Unrecognised},
    {"ResourcesSubscribeMetaNotObject", "resources/subscribe", R"({"uri":"u","_meta":"m"})",
     K::Unrecognised},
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
    {"ToolsCallTaskContentFree", "tools/call", R"({"name":"x","task":{"ttl":"x"}})", K::ToolsCall},
    {"ToolsCallMetaContentFree", "tools/call", R"({"name":"x","_meta":{"progressToken":1.5}})",
     K::ToolsCall},
    {"ToolsListWithoutParams", "tools/list", std::nullopt, K::ToolsList},
    {"ToolsListStringCursor", "tools/list", R"({"cursor":"abc"})", K::ToolsList},
    {"ToolsListNumberCursor", "tools/list", R"({"cursor":1})", K::Unrecognised},
    {"ToolsListMetaContentFree", "tools/list", R"({"_meta":{"progressToken":true}})", K::ToolsList},
    {"ToolsListMetaNotObject", "tools/list", R"({"_meta":[]})", K::Unrecognised},
    {"TasksGet", "tasks/get", R"({"taskId":"t"})", K::TasksGet},
    {"TasksGetNumberTaskId", "tasks/get", R"({"taskId":1})", K::Unrecognised},
    {"TasksGetUndeclaredMetaFree", "tasks/get", R"({"taskId":"t","_meta":5})", K::TasksGet},
    {"TasksList", "tasks/list", std::nullopt, K::TasksList},
    {"TasksResult", "tasks/result", R"({"taskId":"t"})", K::TasksResult},
    {"TasksCancel", "tasks/cancel", R"({"taskId":"t"})", K::TasksCancel},
    {"TasksCancelWithoutParams", "tasks/cancel", std::nullopt, K::Unrecognised},
    {"MethodCaseMatters", "Ping", std::nullopt, K::Unrecognised},
    {"ClientSideMethod", "roots/list", std::nullopt, K::Unrecognised},
    {"EmptyMethod", "", std::nullopt, K::Unrecognised},
};
// _meta checks differ by method. On completion, setLevel, prompts and resources it must be an
// object, and null fails on completion/complete and prompts/list. On prompts/get its progressToken
// must be a string or a number with no fraction: 2.0 passes, while 1.5, true and null fail. The
// list methods leave the object's content unchecked. tools/call accepts null for arguments, task
// and _meta and looks inside neither task nor _meta, and tasks/get accepts even "_meta":5. Names
// match exactly, so "Ping", the empty name and "roots/list" are Unrecognised.
INSTANTIATE_TEST_SUITE_P(Methods, ParamForms, ::testing::ValuesIn(kForms),
                         testing::case_name<FormRow>);

// asks_for_task looks only at the task member: an object counts even when empty, while null or an
// absent member does not.
TEST(AsksForTask, OnlyAnObjectCounts) {
  EXPECT_TRUE(asks_for_task(Json::parse(R"({"name":"x","task":{}})")));
  // A null task reads as no task here, while the tools/call rows still accept "task":null as a
  // valid call.
  EXPECT_FALSE(asks_for_task(Json::parse(R"({"name":"x","task":null})")));
  EXPECT_FALSE(asks_for_task(Json::parse(R"({"name":"x"})")));
}

}  // namespace
}  // namespace tessary::mcp
