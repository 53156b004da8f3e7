#pragma once

// The JSON-RPC lines a test client sends and the answers it expects, each without its line
// break.

#include <string>
#include <string_view>

namespace tessary::testing {

std::string init_request(std::string_view version = "2025-03-26", std::string_view id = "1");
// The server's answer to init_request with this version and id.
std::string init_response(std::string_view version = "2025-03-26", std::string_view id = "1");

inline const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
// initialize and notifications/initialized, each with its line break.
inline const std::string kHandshake = init_request() + "\n" + kInitialized + "\n";

// A request; without `params` when they are empty.
std::string request_line(int id, std::string_view method, std::string_view params = {});
// A ping with `id` (given as JSON text), and its answer.
std::string ping(std::string_view id);
std::string pong(std::string_view id);
// A tools/call of `tool`; without "arguments" when they are empty.
std::string call_line(int id, std::string_view tool, std::string_view arguments = {});
// The response line of a tool call whose result text is `text` (given as JSON text).
std::string call_answer(int id, std::string_view text);

}  // namespace tessary::testing
