#pragma once

// JSON-RPC 2.0 messages: classification of one input line and the envelopes of the answers.
// Knows nothing of the methods carried.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/src/json/json.hpp"

namespace tessary::mcp {

inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INTERNAL_ERROR = -32603;

// A JSON-RPC error object; this server never sends "data".
struct RpcError {
  int code = 0;
  std::string message;
  bool operator==(const RpcError&) const = default;
};

// A usable request id: an integer in the signed 64-bit range, or a string.
using RequestId = std::variant<std::int64_t, std::string>;

// The id when `value` is a usable request id; any other value (null, a fraction, a boolean,
// an integer above 2^63 - 1) gives nullopt.
std::optional<RequestId> usable_request_id(const Json& value);
// The id as JSON text, in the form it was received.
void append_request_id(std::string& out, const RequestId& id);
std::ostream& operator<<(std::ostream& os, const RequestId& id);

enum class MessageKind : unsigned char {
  Request,       // usable id and a string method
  Notification,  // string method, no usable id
  Response,      // usable id and "result" or "error": a client's answer
  NotJsonRpc,    // anything else: invalid JSON, not an object, no "jsonrpc":"2.0", ...
};
std::string_view to_string(MessageKind kind);
std::ostream& operator<<(std::ostream& os, MessageKind kind);

struct Message {
  MessageKind kind = MessageKind::NotJsonRpc;
  RequestId id;        // Request and Response
  std::string method;  // Request and Notification
  // The parsed line; null when it is not JSON (NotJsonRpc only), with the reason in `fault`.
  std::optional<Json> value;
  JsonFault fault = JsonFault::None;

  // The "params" member, or nullptr when absent.
  const Json* params() const;
};

// Classifies one line (without its line break).
Message classify_line(std::string_view line);

// {"jsonrpc":"2.0","id":<id>,"result":<result_text>} and a line break.
std::string response_line(const RequestId& id, std::string_view result_text);
// {"jsonrpc":"2.0","id":<id>,"error":{"code":<code>,"message":<message>}} and a line break.
std::string error_line(const RequestId& id, int code, std::string_view message);

}  // namespace tessary::mcp
