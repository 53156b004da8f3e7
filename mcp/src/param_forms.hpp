#pragma once

// The request kinds that the server tells apart, each a method name and the form of its
// parameters. Paging parameters and tool calls have the server's own forms (the types of
// "name", "arguments", "task", "_meta" and "cursor" only); every other method's parameters
// are as the protocol's schema requires them: every member the schema declares, optional and
// nested ones included, has its declared type when present; undeclared members are free.

#include <iosfwd>
#include <string_view>

#include "core/src/json/json.hpp"

namespace tessary::mcp {

enum class RequestKind : unsigned char {
  Ping,
  Initialize,
  CompletionComplete,
  LoggingSetLevel,
  PromptsGet,
  PromptsList,
  ResourcesList,
  ResourcesTemplatesList,
  ResourcesRead,
  ResourcesSubscribe,
  ResourcesUnsubscribe,
  ToolsCall,
  ToolsList,
  TasksGet,
  TasksList,
  TasksResult,
  TasksCancel,
  Unrecognised,  // an unknown method, or a known one whose parameters do not fit
};
std::string_view to_string(RequestKind kind);
std::ostream& operator<<(std::ostream& os, RequestKind kind);

// The kind of a request with this method and these parameters (nullptr: no "params").
RequestKind request_kind(std::string_view method, const Json* params);

// True when a tool call's parameters ask for a task (a "task" object). Only meaningful for
// parameters of the tool-call form.
bool asks_for_task(const Json& params);

}  // namespace tessary::mcp
