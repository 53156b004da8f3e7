/*
 * Builds the newline-free JSON-RPC texts of an MCP conversation by concatenating strings, so a
 * test can compare server output byte for byte against them. An id passed as string_view is pasted
 * in as raw JSON, so "1" gives a number and "\"a\"" a string, while int ids go through
 * std::to_string.
 */
#include "tests/support/mcp_lines.hpp"

#include "core/src/json/json.hpp"

namespace tessary::testing {

std::string init_request(std::string_view version, std::string_view id) {
  return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) +
         R"(,"method":"initialize","params":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":{},"clientInfo":{"name":"test","version":"1.0"}}})";
}

std::string init_response(std::string_view version, std::string_view id) {
  return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) +
         R"(,"result":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":{"tools":{}},"serverInfo":{"name":"tessary-mcp","version":"0.3.2"}}})";
}

// Example: request_line(3, "tools/list") gives {"jsonrpc":"2.0","id":3,"method":"tools/list"},
// with no params member at all.
std::string request_line(int id, std::string_view method, std::string_view params) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" +
                     std::string(method) + '"';
  if (!params.empty()) line += R"(,"params":)" + std::string(params);
  return line + "}";
}

std::string ping(std::string_view id) {
  return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) + R"(,"method":"ping"})";
}

std::string pong(std::string_view id) {
  return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) + R"(,"result":{}})";
}

std::string call_line(int id, std::string_view tool, std::string_view arguments) {
  // Example: call_line(4, "echo", R"({"x":1})") builds params {"name":"echo","arguments":{"x":1}}.
  // The tool name is pasted in as it stands.
  std::string params = R"({"name":")" + std::string(tool) + '"';
  if (!arguments.empty()) params += R"(,"arguments":)" + std::string(arguments);
  return request_line(id, "tools/call", params + "}");
}

std::string call_answer(int id, std::string_view text) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"result":{"content":[{"type":"text","text":)";
  // Unlike the ids, `text` is not pasted in as it stands but goes through append_json_string.
  append_json_string(line, text);
  return line + R"(}],"isError":false}})";
}

}  // namespace tessary::testing
