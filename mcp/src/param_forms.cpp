/*
 * Decides a request's kind from its method name and the shape of its "params". Small checks of one
 * JSON value are combined through templates (or_null, either, array_of, map_of, one_of,
 * object_with) into nested tables of members, checked at compile time. Each row of kKinds pairs a
 * method with a form. That form says whether "params" may be absent and which member table it must
 * satisfy. request_kind uses the first row whose name matches. to_string reads the same table
 * backwards to get a kind's name.
 */
#include "mcp/src/param_forms.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>

namespace tessary::mcp {

namespace {

// ---- checks of one value ----

using Check = bool (*)(const Json& value);

bool is_string(const Json& value) {
  return value.is_string();
}

bool is_boolean(const Json& value) {
  return value.is_boolean();
}

bool is_object(const Json& value) {
  return value.is_object();
}

// A schema integer is any number without a fraction, so 5.0 counts.
bool is_integer(const Json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  // The finiteness test matters because trunc of an infinity is that same infinity, which would
  // otherwise pass. So 5.0 passes, 5.5 fails and an infinite value fails.
  return std::isfinite(number) && std::trunc(number) == number;
}

bool is_string_or_integer(const Json& value) {
  return value.is_string() || is_integer(value);
}

// Lets a JSON null pass as well, for members where clients send null to mean unset.
template <Check kCheck>
bool or_null(const Json& value) {
  return value.is_null() || kCheck(value);
}

template <Check kFirst, Check kSecond>
bool either(const Json& value) {
  return kFirst(value) || kSecond(value);
}

template <Check kItem>
bool array_of(const Json& value) {
  // An empty array passes, since all_of over no items is true. Otherwise each item must pass
  // kItem.
  return value.is_array() && std::all_of(value.begin(), value.end(), kItem);
}

// An object used as a map: every member's value passes.
template <Check kValue>
bool map_of(const Json& value) {
  // Iterating a JSON object visits its member values, not its keys, so only the values are
  // checked. An empty object passes.
  return value.is_object() && std::all_of(value.begin(), value.end(), kValue);
}

// kNames is a constant array taken by reference, so each list of allowed names gets its own check
// function. The match is exact and case-sensitive, so "Dark" fails, and any value that is not a
// string fails.
template <const auto& kNames>
bool one_of(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return std::find(std::begin(kNames), std::end(kNames), text) != std::end(kNames);
}

// ---- objects, member by member ----

struct Member {
  std::string_view name;
  bool required;
  Check check;
};

// An object whose listed members are present when required and pass their checks when present;
// members it does not list are not looked at.
template <const auto& kMembers>
bool object_with(const Json& value) {
  if (!value.is_object()) return false;
  return std::all_of(std::begin(kMembers), std::end(kMembers), [&](const Member& m) {
    // A missing required member fails the whole object. A present optional member must still pass
    // its check, so an icon with "theme":"blue" fails.
    const Json* found = find_member(value, m.name);
    return found == nullptr ? !m.required : m.check(*found);
  });
}

constexpr bool kRequired = true;
constexpr bool kOptional = false;

// A progress token may be a string or a whole number, such as 3 or 3.0.
constexpr Member kMeta[] = {
    {"progressToken", kOptional, is_string_or_integer},
};
bool is_meta(const Json& value) {
  return object_with<kMeta>(value);
}

// initialize

constexpr std::string_view kThemes[] = {"dark", "light"};
constexpr Member kIcon[] = {
    {"src", kRequired, is_string},
    {"mimeType", kOptional, is_string},
    {"sizes", kOptional, array_of<is_string>},
    {"theme", kOptional, one_of<kThemes>},
};
constexpr Member kImplementation[] = {
    {"name", kRequired, is_string},       {"version", kRequired, is_string},
    {"title", kOptional, is_string},      {"description", kOptional, is_string},
    {"websiteUrl", kOptional, is_string}, {"icons", kOptional, array_of<object_with<kIcon>>},
};
constexpr Member kElicitationCapability[] = {
    {"form", kOptional, is_object},
    {"url", kOptional, is_object},
};
constexpr Member kRootsCapability[] = {
    {"listChanged", kOptional, is_boolean},
};
constexpr Member kSamplingCapability[] = {
    {"context", kOptional, is_object},
    {"tools", kOptional, is_object},
};
constexpr Member kElicitationTaskRequests[] = {
    {"create", kOptional, is_object},
};
constexpr Member kSamplingTaskRequests[] = {
    {"createMessage", kOptional, is_object},
};
constexpr Member kTaskRequests[] = {
    {"elicitation", kOptional, object_with<kElicitationTaskRequests>},
    {"sampling", kOptional, object_with<kSamplingTaskRequests>},
};
constexpr Member kTasksCapability[] = {
    {"cancel", kOptional, is_object},
    {"list", kOptional, is_object},
    {"requests", kOptional, object_with<kTaskRequests>},
};
// Each member of "experimental" must itself be an object, whatever its name.
constexpr Member kClientCapabilities[] = {
    {"elicitation", kOptional, object_with<kElicitationCapability>},
    {"experimental", kOptional, map_of<is_object>},
    {"roots", kOptional, object_with<kRootsCapability>},
    {"sampling", kOptional, object_with<kSamplingCapability>},
    {"tasks", kOptional, object_with<kTasksCapability>},
};
// All three of these members are required, so an initialize request without "clientInfo" becomes
// Unrecognised.
constexpr Member kInitializeParams[] = {
    {"protocolVersion", kRequired, is_string},
    {"capabilities", kRequired, object_with<kClientCapabilities>},
    {"clientInfo", kRequired, object_with<kImplementation>},
    {"_meta", kOptional, is_meta},
};

// completion/complete

constexpr std::string_view kPromptRefType[] = {"ref/prompt"};
constexpr std::string_view kResourceRefType[] = {"ref/resource"};
constexpr Member kPromptReference[] = {
    {"type", kRequired, one_of<kPromptRefType>},
    {"name", kRequired, is_string},
    {"title", kOptional, is_string},
};
constexpr Member kResourceTemplateReference[] = {
    {"type", kRequired, one_of<kResourceRefType>},
    {"uri", kRequired, is_string},
};
constexpr Member kCompletionArgument[] = {
    {"name", kRequired, is_string},
    {"value", kRequired, is_string},
};
constexpr Member kCompletionContext[] = {
    {"arguments", kOptional, map_of<is_string>},
};
// The two reference forms are told apart by their required "type" literal, since each form accepts
// only its own value.
constexpr Member kCompleteParams[] = {
    {"ref", kRequired,
     either<object_with<kPromptReference>, object_with<kResourceTemplateReference>>},
    {"argument", kRequired, object_with<kCompletionArgument>},
    {"context", kOptional, object_with<kCompletionContext>},
    {"_meta", kOptional, is_meta},
};

// the other methods

constexpr std::string_view kLoggingLevels[] = {
    "alert", "critical", "debug", "emergency", "error", "info", "notice", "warning",
};
// Levels must be written exactly as listed; "Info" fails.
constexpr Member kSetLevelParams[] = {
    {"level", kRequired, one_of<kLoggingLevels>},
    {"_meta", kOptional, is_meta},
};
constexpr Member kGetPromptParams[] = {
    {"name", kRequired, is_string},
    {"arguments", kOptional, map_of<is_string>},
    {"_meta", kOptional, is_meta},
};
// Paging and tool calls keep the looser forms that clients of every protocol version send:
// nothing inside "_meta" or "task" is looked at.
constexpr Member kPagingParams[] = {
    {"cursor", kOptional, or_null<is_string>},
    {"_meta", kOptional, is_object},
};
constexpr Member kResourceParams[] = {
    {"uri", kRequired, is_string},
    {"_meta", kOptional, is_meta},
};
// Clients send null for an unset member here, so null stands for absent.
constexpr Member kToolCallParams[] = {
    {"name", kRequired, is_string},
    {"arguments", kOptional, or_null<is_object>},
    {"task", kOptional, or_null<is_object>},
    {"_meta", kOptional, or_null<is_object>},
};
constexpr Member kTaskParams[] = {
    {"taskId", kRequired, is_string},
};

// ---- the form of "params" ----

using ParamsForm = bool (*)(const Json* params);

// A ping fits with any parameters: none, an object, or even a non-object.
bool any_params(const Json*) {
  return true;
}

template <const auto& kMembers>
bool required_params(const Json* params) {
  // Absent params fail here. A present value must be an object that passes the table. So
  // resources/read with no "params" is Unrecognised.
  return params != nullptr && object_with<kMembers>(*params);
}

template <const auto& kMembers>
bool optional_params(const Json* params) {
  // Absent params fit here, but present ones must still be an object. For example, "tools/list"
  // with "cursor":5 is Unrecognised.
  return params == nullptr || object_with<kMembers>(*params);
}

struct KindRow {
  std::string_view method;
  RequestKind kind;
  ParamsForm fits;
};

// Tried in this order; the first row whose method matches decides.
constexpr std::array<KindRow, 17> kKinds = {{
    {"ping", RequestKind::Ping, any_params},
    {"initialize", RequestKind::Initialize, required_params<kInitializeParams>},
    {"completion/complete", RequestKind::CompletionComplete, required_params<kCompleteParams>},
    {"logging/setLevel", RequestKind::LoggingSetLevel, required_params<kSetLevelParams>},
    {"prompts/get", RequestKind::PromptsGet, required_params<kGetPromptParams>},
    {"prompts/list", RequestKind::PromptsList, optional_params<kPagingParams>},
    {"resources/list", RequestKind::ResourcesList, optional_params<kPagingParams>},
    {"resources/templates/list", RequestKind::ResourcesTemplatesList,
     optional_params<kPagingParams>},
    {"resources/read", RequestKind::ResourcesRead, required_params<kResourceParams>},
    {"resources/subscribe", RequestKind::ResourcesSubscribe, required_params<kResourceParams>},
    {"resources/unsubscribe", RequestKind::ResourcesUnsubscribe, required_params<kResourceParams>},
    {"tools/call", RequestKind::ToolsCall, required_params<kToolCallParams>},
    {"tools/list", RequestKind::ToolsList, optional_params<kPagingParams>},
    {"tasks/get", RequestKind::TasksGet, required_params<kTaskParams>},
    {"tasks/list", RequestKind::TasksList, optional_params<kPagingParams>},
    {"tasks/result", RequestKind::TasksResult, required_params<kTaskParams>},
    {"tasks/cancel", RequestKind::TasksCancel, required_params<kTaskParams>},
}};

}  // namespace

std::string_view to_string(RequestKind kind) {
  // Unrecognised has no row in kKinds, so for that kind the loop ends and "unrecognised" is
  // returned.
  for (const KindRow& row : kKinds) {
    if (row.kind == kind) return row.method;
  }
  return "unrecognised";
}

std::ostream& operator<<(std::ostream& os, RequestKind kind) {
  return os << to_string(kind);
}

RequestKind request_kind(std::string_view method, const Json* params) {
  for (const KindRow& row : kKinds) {
    // Once a method name matches, no later row is tried. A known method whose params do not fit
    // becomes Unrecognised rather than being looked up again.
    if (row.method == method) return row.fits(params) ? row.kind : RequestKind::Unrecognised;
  }
  return RequestKind::Unrecognised;
}

bool asks_for_task(const Json& params) {
  const Json* task = find_member(params, "task");
  // A "task" of null gives false, because the tool-call form lets null mean absent.
  return task != nullptr && task->is_object();
}

}  // namespace tessary::mcp
