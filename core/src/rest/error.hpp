#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/src/json/json.hpp"

namespace tessary {

enum class ErrorCode : std::uint8_t {
  INVALID_ARGS,
  UNAUTHORIZED,
  INSUFFICIENT_SCOPE,
  FORBIDDEN,
  AGENT_SANDBOX_LIMIT,
  INSUFFICIENT_BALANCE,
  RATE_LIMITED,
  ITEM_NOT_FOUND,
  ORDER_NOT_FOUND,
  CONVERSATION_NOT_FOUND,
  SERVER_ERROR,
};

// The code's name as error objects carry it ("ITEM_NOT_FOUND").
std::string_view to_string(ErrorCode code);
std::ostream& operator<<(std::ostream& os, ErrorCode code);

struct ApiError {
  std::string message;
  ErrorCode code;

  // "Invalid arguments: " + detail, INVALID_ARGS.
  static ApiError invalid_args(std::string_view detail);
  // "Platform error. Please retry later", SERVER_ERROR.
  static ApiError server_error();

  // {"error": <code name>, "message": <message>}
  Json to_json() const;
  // The message alone.
  const std::string& display_text() const { return message; }

  bool operator==(const ApiError&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ApiError& error);

// A result or the ApiError that ended the operation.
template <class T>
class Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}         // NOLINT(google-explicit-constructor)
  Expected(ApiError error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  ApiError& error() & { return std::get<1>(v_); }
  const ApiError& error() const& { return std::get<1>(v_); }
  ApiError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, ApiError> v_;
};

// What a tool call yields: the JSON value or the error.
using Outcome = Expected<Json>;

}  // namespace tessary
