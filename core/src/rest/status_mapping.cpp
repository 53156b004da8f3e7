/*
 * error_from_status picks an error by status. 401 gets a fixed message, and 404 is worded
 * according to the caller's not_found code. 403 is read from the body's "detail" member, 422
 * carries that detail as text, and 429 quotes the Retry-After header. Any other status is a server
 * error. The helpers tolerate bodies that are not JSON, or that lack or mistype the members they
 * look for, by falling back to fixed text.
 */
#include "core/src/rest/status_mapping.hpp"

#include <optional>
#include <string>

namespace tessary {
namespace {

// The member "detail" of a JSON object body, when the body is one and has it.
std::optional<Json> body_detail(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto found = parsed->find("detail");
  if (found == parsed->end()) return std::nullopt;
  return std::move(*found);
}

// False for a null pointer and for a value of any other type, for example the number 1.
bool is_string_equal(const Json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// A string as it is; any other value as its compact JSON text.
std::string text_or_json(const Json& value) {
  return value.is_string() ? value.get<std::string>() : write_json(value);
}

// Non-string array elements are skipped: ["read", 5, "write"] reads "read, write". A scalar or
// object is used as text, and a missing or empty result reads as unknown_text().
std::string required_scope(const Json& detail) {
  const Json* required = find_member(detail, "required");
  std::string scope;
  if (required == nullptr) {
  } else if (required->is_array()) {
    // Empty strings count as elements: ["", "x"] reads ", x".
    bool first = true;
    for (const auto& element : *required) {
      if (!element.is_string()) continue;
      if (!first) scope += ", ";
      scope += element.get_ref<const std::string&>();
      first = false;
    }
  } else {
    scope = text_or_json(*required);
  }
  return scope.empty() ? unknown_text() : scope;
}

ApiError forbidden(std::string_view body) {
  const auto detail = body_detail(body);
  auto denied = [](std::string_view why) {
    return ApiError{"Permission denied: " + std::string(why), ErrorCode::FORBIDDEN};
  };
  if (!detail) return denied("forbidden");
  if (detail->is_object()) {
    const Json* error = find_member(*detail, "error");
    if (is_string_equal(error, "insufficient_scope")) {
      return {"Insufficient permissions. Required scope: " + required_scope(*detail),
              ErrorCode::INSUFFICIENT_SCOPE};
    }
    if (is_string_equal(error, "agent_sandbox_limit") || is_string_equal(error, "sandbox_limit")) {
      const Json* limit = find_member(*detail, "limit");
      return {"Agent sandbox limit exceeded (limit: " +
                  (limit == nullptr ? unknown_text() : text_or_json(*limit)) + ")",
              ErrorCode::AGENT_SANDBOX_LIMIT};
    }
    // The first of these members present decides, even when it is not a string: {"message": 3,
    // "code": "x"} reads "Permission denied: forbidden".
    for (const char* name : {"message", "code", "error"}) {
      if (const Json* why = find_member(*detail, name)) {
        return denied(why->is_string() ? why->get_ref<const std::string&>() : "forbidden");
      }
    }
    return denied("forbidden");
  }
  // An empty string detail falls through to the generic "forbidden".
  if (detail->is_string() && !detail->get_ref<const std::string&>().empty()) {
    return denied(detail->get_ref<const std::string&>());
  }
  return denied("forbidden");
}

// A missing header, or one with any control byte other than tab or any non-ASCII byte, gives "60".
// Otherwise the value is quoted as it is.
std::string retry_after(const http::Headers& headers) {
  const std::string* value = http::find_header(headers, "retry-after");
  if (value == nullptr) return "60";
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return "60";
  }
  return *value;
}

}  // namespace

std::string unknown_text() {
  return "unknown";
}

ApiError error_from_status(std::uint16_t status, const http::Headers& headers,
                           std::string_view body, ErrorCode not_found) {
  switch (status) {
    case 401:
      return {"Agent token invalid or expired", ErrorCode::UNAUTHORIZED};
    case 403:
      return forbidden(body);
    case 404:
      switch (not_found) {
        case ErrorCode::ORDER_NOT_FOUND:
          return {"Order not found", not_found};
        case ErrorCode::CONVERSATION_NOT_FOUND:
          return {"Conversation not found", not_found};
        // Covers ITEM_NOT_FOUND and every other code, and still reports the code the caller
        // passed.
        default:
          return {"Item not found or delisted", not_found};
      }
    case 422: {
      const auto detail = body_detail(body);
      // A string detail is quoted as it is; any other detail, such as a list of field errors,
      // becomes compact JSON text.
      return ApiError::invalid_args(detail ? text_or_json(*detail) : "validation error");
    }
    case 429:
      return {"Rate limited. Retry after " + retry_after(headers) + " seconds",
              ErrorCode::RATE_LIMITED};
    default:
      return ApiError::server_error();
  }
}

}  // namespace tessary
