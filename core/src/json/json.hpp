#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/limits.hpp"

namespace tessary {

// The one JSON value type. Objects are std::map, so keys iterate (and are written) in byte order.
using Json = nlohmann::json;

// The member's value, looked up by exact name without building a key; nullptr when absent or
// when `object` is not an object.
inline const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Arrays and objects nested this deep fail to parse; one level less parses.
inline constexpr int kJsonDepthLimit = 128;

// Strict RFC 8259 reader: one value with optional space, tab, LF or CR around it.
// Non-negative integers become unsigned 64-bit, negative ones signed 64-bit, everything else
// (fractions, exponents, out-of-range integers, -0) a double. Strings must be strict UTF-8.
// A later duplicate key replaces the earlier one. Returns nullopt on any fault, more than
// kJsonValueLimit values and running out of memory included.
std::optional<Json> parse_json(std::string_view text);

// Why a text did not parse.
enum class JsonFault : std::uint8_t {
  None,
  Syntax,         // not one value by the reader's rules, too deep included
  TooManyValues,  // reading stopped at kJsonValueLimit values
  OutOfMemory,
};
std::string_view to_string(JsonFault fault);
std::ostream& operator<<(std::ostream& os, JsonFault fault);

// As above, with the reason in `fault` (None on success).
std::optional<Json> parse_json(std::string_view text, JsonFault& fault);

// Empties `value` from its innermost containers outwards, without allocating. The value's own
// destructor first moves all children onto a heap stack as large as the biggest container,
// which ends the process when memory has run out; after this it has nothing to move.
void release_json(Json& value) noexcept;

// Whether the compact text of `value` holds at least `bytes` bytes, told without writing it: the
// walk counts a lower bound and stops once that reaches `bytes`, so it is cheap on any value.
bool text_reaches(const Json& value, std::size_t bytes);

// Compact writer: no blanks, keys in byte order.
std::string write_json(const Json& value);
void append_json(std::string& out, const Json& value);
// Appends `text` as a quoted JSON string with the writer's escapes.
void append_json_string(std::string& out, std::string_view text);
// Appends a double in the writer's number form (5.0, 0.00001, 1e+16, 1e-6, -0.0).
void append_json_double(std::string& out, double value);

}  // namespace tessary
