/*
 * Gives each ErrorCode its name and builds ApiError values: a fixed message for each factory, and
 * the JSON error object a tool call returns.
 */
#include "core/src/rest/error.hpp"

#include <array>
#include <ostream>

namespace tessary {
namespace {

// The order must match the ErrorCode enumerators, because to_string indexes by the enum's value:
// ITEM_NOT_FOUND, value 7, reads entry 7.
constexpr std::array<std::string_view, 11> kCodeNames = {
    "INVALID_ARGS",        "UNAUTHORIZED",           "INSUFFICIENT_SCOPE", "FORBIDDEN",
    "AGENT_SANDBOX_LIMIT", "INSUFFICIENT_BALANCE",   "RATE_LIMITED",       "ITEM_NOT_FOUND",
    "ORDER_NOT_FOUND",     "CONVERSATION_NOT_FOUND", "SERVER_ERROR",
};

}  // namespace

std::string_view to_string(ErrorCode code) {
  const auto index = static_cast<std::size_t>(code);
  // Only a value forced into the enum lands outside the table.
  return index < kCodeNames.size() ? kCodeNames[index] : std::string_view("SERVER_ERROR");
}

std::ostream& operator<<(std::ostream& os, ErrorCode code) {
  return os << to_string(code);
}

ApiError ApiError::invalid_args(std::string_view detail) {
  std::string message = "Invalid arguments: ";
  message += detail;
  return ApiError{std::move(message), ErrorCode::INVALID_ARGS};
}

ApiError ApiError::server_error() {
  return ApiError{"Platform error. Please retry later", ErrorCode::SERVER_ERROR};
}

// The code goes out as its name string, such as "RATE_LIMITED", never as its number.
Json ApiError::to_json() const {
  Json object = Json::object();
  object["error"] = std::string(to_string(code));
  object["message"] = message;
  return object;
}

// Prints only the message; the code is left out.
std::ostream& operator<<(std::ostream& os, const ApiError& error) {
  return os << error.message;
}

}  // namespace tessary
