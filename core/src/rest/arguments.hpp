#pragma once

// The readers through which a tool call's JSON arguments become typed values and wire texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/rest/error.hpp"

namespace tessary {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
using BodyEntries = std::vector<std::pair<std::string, Json>>;

// A JSON integer within the signed 64-bit range; fails with "missing or invalid <key>".
Expected<std::int64_t> require_i64(const Json& arguments, std::string_view key);

// A JSON string, as a view into `arguments` (valid while it lives unchanged); fails with
// "missing or invalid <key>".
Expected<std::string_view> require_str(const Json& arguments, std::string_view key);

// Whether an optional value counts as given: not null, false, zero or empty.
bool is_truthy(const Json& value);

// A string's own text; any other value as its compact JSON text.
std::string query_value_text(const Json& value);

// One (name, query_value_text) pair per member, in the object's order; none for a non-object.
QueryPairs to_query_pairs(const Json& object);

// Every member but "item_id" and the null ones, deep-copied, in the object's order.
BodyEntries update_body_entries(const Json& arguments);

}  // namespace tessary
