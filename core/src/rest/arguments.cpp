/*
 * Reads a tool call's JSON arguments. The require_ readers look up one member through find_member
 * and turn a missing or mistyped member into an INVALID_ARGS error that names the key. The other
 * functions convert whole values or objects into query pairs and request body entries.
 */
#include "core/src/rest/arguments.hpp"

#include <limits>
#include <string>

namespace tessary {
namespace {

ApiError invalid_member(std::string_view key) {
  // For key "item_id" the error message becomes "Invalid arguments: missing or invalid item_id".
  std::string detail = "missing or invalid ";
  detail.append(key);
  return ApiError::invalid_args(detail);
}

}  // namespace

Expected<std::int64_t> require_i64(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value != nullptr) {
    // Unsigned values are checked against the int64 maximum: 9223372036854775808 is rejected
    // instead of wrapping to a negative. A float such as 3.0 passes neither check and is rejected.
    if (value->is_number_unsigned()) {
      const auto u = value->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
    } else if (value->is_number_integer()) {
      return value->get<std::int64_t>();
    }
  }
  return invalid_member(key);
}

Expected<std::string_view> require_str(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value != nullptr && value->is_string()) {
    // The view points into the string stored in `arguments`.
    return std::string_view(value->get_ref<const std::string&>());
  }
  return invalid_member(key);
}

bool is_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Every number is compared as a double, so -1 and 0.5 are truthy and only zero is not.
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    // Null and any other type count as not given.
    default:
      return false;
  }
}

std::string query_value_text(const Json& value) {
  // A string goes in unquoted, so "abc" gives abc, while 5 gives 5 and {"a":1} gives its JSON
  // text.
  if (value.is_string()) return value.get<std::string>();
  return write_json(value);
}

QueryPairs to_query_pairs(const Json& object) {
  QueryPairs pairs;
  if (!object.is_object()) return pairs;
  pairs.reserve(object.size());
  for (const auto& [name, value] : object.items()) {
    pairs.emplace_back(name, query_value_text(value));
  }
  return pairs;
}

BodyEntries update_body_entries(const Json& arguments) {
  BodyEntries entries;
  if (!arguments.is_object()) return entries;
  for (const auto& [name, value] : arguments.items()) {
    // For {"item_id":7,"title":"x","price":null} only ("title","x") is kept.
    if (name == "item_id" || value.is_null()) continue;
    entries.emplace_back(name, value);
  }
  return entries;
}

}  // namespace tessary
