#include "mcp/src/param_forms.hpp"

#include <algorithm>
#include <array>
#include <ostream>

namespace tessary::mcp {

namespace {

// The member, or nullptr when the object lacks it.
const Json* member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool has_string(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_string();
}

bool has_object(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_object();
}

bool has_string_equal(const Json& object, std::string_view name, std::string_view expected) {
  return has_string(object, name) &&
         member(object, name)->get_ref<const std::string&>() == expected;
}

// Absent, or one of the accepted types.
bool optional_object_or_null(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value == nullptr || value->is_object() || value->is_null();
}

bool is_object(const Json* params) {
  return params != nullptr && params->is_object();
}

bool paging_form(const Json* params) {
  if (params == nullptr) return true;
  if (!params->is_object()) return false;
  const Json* cursor = member(*params, "cursor");
  if (cursor != nullptr && !cursor->is_string() && !cursor->is_null()) return false;
  const Json* meta = member(*params, "_meta");
  return meta == nullptr || meta->is_object();
}

bool implementation_form(const Json& value) {
  return value.is_object() && has_string(value, "name") && has_string(value, "version");
}

bool initialize_form(const Json* params) {
  if (!is_object(params)) return false;
  const Json* client_info = member(*params, "clientInfo");
  return has_string(*params, "protocolVersion") && has_object(*params, "capabilities") &&
         client_info != nullptr && implementation_form(*client_info);
}

bool completion_form(const Json* params) {
  if (!is_object(params)) return false;
  const Json* argument = member(*params, "argument");
  if (argument == nullptr || !argument->is_object() || !has_string(*argument, "name") ||
      !has_string(*argument, "value")) {
    return false;
  }
  const Json* ref = member(*params, "ref");
  if (ref == nullptr || !ref->is_object()) return false;
  return (has_string_equal(*ref, "type", "ref/prompt") && has_string(*ref, "name")) ||
         (has_string_equal(*ref, "type", "ref/resource") && has_string(*ref, "uri"));
}

constexpr std::array<std::string_view, 8> kLoggingLevels = {
    "alert", "critical", "debug", "emergency", "error", "info", "notice", "warning",
};

bool set_level_form(const Json* params) {
  if (!is_object(params) || !has_string(*params, "level")) return false;
  const std::string& level = member(*params, "level")->get_ref<const std::string&>();
  return std::find(kLoggingLevels.begin(), kLoggingLevels.end(), level) != kLoggingLevels.end();
}

bool string_member_form(const Json* params, std::string_view name) {
  return is_object(params) && has_string(*params, name);
}

bool tool_call_form(const Json* params) {
  return is_object(params) && has_string(*params, "name") &&
         optional_object_or_null(*params, "arguments") &&
         optional_object_or_null(*params, "task") && optional_object_or_null(*params, "_meta");
}

struct KindRow {
  std::string_view method;
  RequestKind kind;
  bool (*fits)(const Json* params);
};

// Tried in this order; the first row whose method matches decides.
constexpr std::array<KindRow, 17> kKinds = {{
    {"ping", RequestKind::Ping, [](const Json*) { return true; }},
    {"initialize", RequestKind::Initialize, initialize_form},
    {"completion/complete", RequestKind::CompletionComplete, completion_form},
    {"logging/setLevel", RequestKind::LoggingSetLevel, set_level_form},
    {"prompts/get", RequestKind::PromptsGet,
     [](const Json* p) { return string_member_form(p, "name"); }},
    {"prompts/list", RequestKind::PromptsList, paging_form},
    {"resources/list", RequestKind::ResourcesList, paging_form},
    {"resources/templates/list", RequestKind::ResourcesTemplatesList, paging_form},
    {"resources/read", RequestKind::ResourcesRead,
     [](const Json* p) { return string_member_form(p, "uri"); }},
    {"resources/subscribe", RequestKind::ResourcesSubscribe,
     [](const Json* p) { return string_member_form(p, "uri"); }},
    {"resources/unsubscribe", RequestKind::ResourcesUnsubscribe,
     [](const Json* p) { return string_member_form(p, "uri"); }},
    {"tools/call", RequestKind::ToolsCall, tool_call_form},
    {"tools/list", RequestKind::ToolsList, paging_form},
    {"tasks/get", RequestKind::TasksGet,
     [](const Json* p) { return string_member_form(p, "taskId"); }},
    {"tasks/list", RequestKind::TasksList, paging_form},
    {"tasks/result", RequestKind::TasksResult,
     [](const Json* p) { return string_member_form(p, "taskId"); }},
    {"tasks/cancel", RequestKind::TasksCancel,
     [](const Json* p) { return string_member_form(p, "taskId"); }},
}};

}  // namespace

std::string_view to_string(RequestKind kind) {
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
    if (row.method == method) return row.fits(params) ? row.kind : RequestKind::Unrecognised;
  }
  return RequestKind::Unrecognised;
}

bool asks_for_task(const Json& params) {
  const Json* task = member(params, "task");
  return task != nullptr && task->is_object();
}

}  // namespace tessary::mcp
