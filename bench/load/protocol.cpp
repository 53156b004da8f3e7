/*
 * Builds the newline-ended JSON-RPC lines that are written to the server's stdin and checks the
 * answers parsed from its stdout. A run goes through open_problem right after the McpProcess is
 * built (start, handshake, optional idle reading), then its phase, then exit_problem. Answer lines
 * are parsed without exceptions, so a malformed line becomes a discarded value that each check
 * rejects.
 */
#include "bench/load/protocol.hpp"

#include "bench/load/stand_in.hpp"

namespace tessary::bench {

using nlohmann::json;

std::vector<std::string> server_environment(const std::string& base_url) {
  // McpProcess gives the child exactly these entries and no others.
  return {"TESSARY_BASE_URL=" + base_url, "TESSARY_AGENT_TOKEN=bench-token"};
}

// The id and item go in as bare JSON integers, and the closing "\n" ends the request line.
std::string call_line(long long id, long long item) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"get_item","arguments":{"item_id":)" +
         std::to_string(item) + "}}}\n";
}

std::string ping_line(long long id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"ping"})"
         "\n";
}

std::optional<long long> answer_id(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto id = answer.find("id");
  // A string or floating-point id counts as no id.
  if (id == answer.end() || !id->is_number_integer()) return std::nullopt;
  return id->get<long long>();
}

bool is_item_result(const json& answer, long long item) {
  if (!answer.is_object()) return false;
  const auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return false;
  const auto is_error = result->find("isError");
  // isError must be present and false; leaving it out fails the check.
  if (is_error == result->end() || !is_error->is_boolean() || is_error->get<bool>()) return false;
  const auto content = result->find("content");
  if (content == result->end() || !content->is_array() || content->size() != 1) return false;
  const json& first = content->front();
  const auto text = first.find("text");
  if (text == first.end() || !text->is_string()) return false;
  // The text is parsed and then compared as JSON, so key order and spacing in the server's text do
  // not matter.
  const json value = json::parse(text->get_ref<const std::string&>(), nullptr, false);
  return value == json::parse(item_json(item), nullptr, false);
}

bool is_ping_result(const json& answer) {
  if (!answer.is_object()) return false;
  const auto result = answer.find("result");
  // Only an exactly empty object passes; {"result":{"x":1}} fails.
  return result != answer.end() && *result == json::object();
}

std::optional<json> ask(McpProcess& process, std::string_view line, Clock::duration patience) {
  process.send(line);
  // Takes the next output line as the answer, without matching ids.
  const auto text = process.read_line(Clock::now() + patience);
  if (!text) return std::nullopt;
  return json::parse(*text, nullptr, false);
}

std::string handshake(McpProcess& process, Clock::duration patience) {
  const auto init = ask(process, kInitialize, patience);
  // Id 1 is the id in kInitialize.
  if (!init || answer_id(*init) != 1 || !init->contains("result")) return "no initialize answer";
  process.send(kInitialized);
  // The notification gets no answer, so the ping answer (id 2) shows the server has read the line
  // before it.
  const auto pong = ask(process, ping_line(2), patience);
  if (!pong || answer_id(*pong) != 2 || !is_ping_result(*pong)) return "no ping answer";
  return {};
}

std::string open_problem(McpProcess& process, const std::string& binary, Clock::duration patience,
                         ProcessReading* idle) {
  if (!process.started()) return "could not start " + binary + ": " + process.start_error();
  std::string problem = handshake(process, patience);
  // With no idle pointer, a successful handshake is the whole check.
  if (!problem.empty() || idle == nullptr) return problem;
  const auto reading = process.reading();
  if (!reading) return "no /proc reading after the handshake";
  *idle = *reading;
  return {};
}

std::string exit_problem(McpProcess& process) {
  // finish gives -1 when it had to kill the child or the status could not be read; that is
  // reported as "exit status -1".
  const int status = process.finish(std::chrono::milliseconds(5000));
  if (status == 0) return {};
  return "exit status " + std::to_string(status) + " after input ended";
}

// Fractional microseconds, for example 1500 ns gives 1.5.
double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace tessary::bench
