/*
 * Classifies one input line as a JSON-RPC request, notification or response, or as none of them.
 * It also writes the answer envelopes as single lines that carry the request id back. Ids are kept
 * as either a string or a signed 64-bit integer, and both the classifier and the envelope writers
 * go through that form.
 */
#include "mcp/src/jsonrpc.hpp"

#include <limits>
#include <ostream>

namespace tessary::mcp {

// Accepts strings and integers only. Floats, null, booleans, arrays and objects give nullopt, and
// so does an unsigned value above INT64_MAX. Example: 9223372036854775808 gives nullopt, while
// 9223372036854775807 is kept.
std::optional<RequestId> usable_request_id(const Json& value) {
  if (value.is_string()) return RequestId(value.get_ref<const std::string&>());
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return RequestId(static_cast<std::int64_t>(n));
  }
  if (value.is_number_integer()) return RequestId(value.get<std::int64_t>());
  return std::nullopt;
}

void append_request_id(std::string& out, const RequestId& id) {
  if (const auto* n = std::get_if<std::int64_t>(&id)) {
    // Numbers are written bare and strings escaped, so an envelope echoes the id in the same JSON
    // type it came in.
    out += std::to_string(*n);
  } else {
    append_json_string(out, std::get<std::string>(id));
  }
}

std::ostream& operator<<(std::ostream& os, const RequestId& id) {
  std::string text;
  append_request_id(text, id);
  return os << text;
}

std::string_view to_string(MessageKind kind) {
  switch (kind) {
    case MessageKind::Request:
      return "Request";
    case MessageKind::Notification:
      return "Notification";
    case MessageKind::Response:
      return "Response";
    case MessageKind::NotJsonRpc:
      return "NotJsonRpc";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, MessageKind kind) {
  return os << to_string(kind);
}

const Json* Message::params() const {
  return value ? find_member(*value, "params") : nullptr;
}

// When the line is not an object, or "jsonrpc" is not exactly the string "2.0", `kind` stays at
// its default and the parsed value and fault are kept. A string "method" makes a Request when the
// id is usable, else a Notification; so an id of null or 1.5 yields a Notification. Without a
// method, a usable id plus "result" or "error" makes a Response.
Message classify_line(std::string_view line) {
  Message message;
  message.value = parse_json(line, message.fault);
  if (!message.value || !message.value->is_object()) return message;
  const Json& object = *message.value;

  const auto version = object.find("jsonrpc");
  if (version == object.end() || !version->is_string() ||
      version->get_ref<const std::string&>() != "2.0") {
    return message;
  }
  std::optional<RequestId> id;
  if (const auto it = object.find("id"); it != object.end()) id = usable_request_id(*it);

  if (const auto method = object.find("method"); method != object.end() && method->is_string()) {
    message.method = method->get_ref<const std::string&>();
    if (id) {
      message.kind = MessageKind::Request;
      message.id = std::move(*id);
    } else {
      message.kind = MessageKind::Notification;
    }
    return message;
  }
  if (id && (object.contains("result") || object.contains("error"))) {
    message.kind = MessageKind::Response;
    message.id = std::move(*id);
  }
  return message;
}

// `result_text` is copied verbatim, so it must already be JSON text. The trailing newline frames
// the line for output.
std::string response_line(const RequestId& id, std::string_view result_text) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  append_request_id(out, id);
  out += R"(,"result":)";
  out += result_text;
  out += "}\n";
  return out;
}

std::string error_line(const RequestId& id, int code, std::string_view message) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  append_request_id(out, id);
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  // The message text is escaped, so a method name holding quotes or line breaks keeps the envelope
  // on one line.
  append_json_string(out, message);
  out += "}}\n";
  return out;
}

}  // namespace tessary::mcp
