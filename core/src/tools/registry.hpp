#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/tools/scope_set.hpp"

namespace tessary {

// One tool as listed to the client and gated by scope. The texts are static; only the schema is
// owned, so releasing a record releases its schema.
struct ToolDef {
  std::string_view name;
  std::string_view required_scope;
  std::uint8_t tool_level = 0;
  bool tool_flag = false;
  std::span<const std::string_view> sandbox_limits;
  std::string_view description;
  Json input_schema;
};

// The twenty tools in their fixed order, every record and schema built anew.
std::vector<ToolDef> all_tools();

// Keeps, in place and in table order, the records whose scope `scopes` holds.
void retain_tools_in_scopes(std::vector<ToolDef>& tools, const ScopeSet& scopes);

// The tools whose required scope is in `scopes`, in table order.
std::vector<ToolDef> tools_for_scopes(const ScopeSet& scopes);

// The tool named exactly `name` (byte for byte), if any.
std::optional<ToolDef> find_tool(std::string_view name);

}  // namespace tessary
