#pragma once

// The request lines the benchmark sends the server and the checks on its answers.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/load/mcp_process.hpp"

namespace tessary::bench {

// Ids of the benchmark's own requests: the handshake takes 1 and 2, a warm-up call 3, and the
// windows of calls or pings start at kFirstCallId.
inline constexpr long long kWarmUpId = 3;
inline constexpr long long kFirstCallId = 1000;

inline constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
    R"("capabilities":{},"clientInfo":{"name":"tessary-load","version":"1.0"}}})"
    "\n";
inline constexpr std::string_view kInitialized =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

std::vector<std::string> server_environment(const std::string& base_url);

std::string call_line(long long id, long long item);
std::string ping_line(long long id);

// The answer's id when it is an integer.
std::optional<long long> answer_id(const nlohmann::json& answer);
// Whether the answer is the successful get_item result for `item`.
bool is_item_result(const nlohmann::json& answer, long long item);
// Whether the answer is the empty result of a ping.
bool is_ping_result(const nlohmann::json& answer);

// Sends one request line and reads the answer line; nullopt when none came in time.
std::optional<nlohmann::json> ask(McpProcess& process, std::string_view line,
                                  Clock::duration patience);

// initialize, notifications/initialized, and a ping that shows the notification was read; the
// problem, or empty.
std::string handshake(McpProcess& process, Clock::duration patience);

// Why a just started server cannot be used (it did not start, the handshake failed, or /proc
// could not be read after it into `idle`, when given); empty when it can.
std::string open_problem(McpProcess& process, const std::string& binary, Clock::duration patience,
                         ProcessReading* idle = nullptr);

// Closes the input and waits for the exit; the problem when the status is not 0, or empty.
std::string exit_problem(McpProcess& process);

double micros(Clock::duration d);

}  // namespace tessary::bench
