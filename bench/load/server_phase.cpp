#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "bench/load/mcp_process.hpp"
#include "bench/load/phases.hpp"
#include "bench/load/stand_in.hpp"

namespace tessary::bench {

namespace {

using nlohmann::json;

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
    R"("capabilities":{},"clientInfo":{"name":"tessary-load","version":"1.0"}}})"
    "\n";
constexpr std::string_view kInitialized =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";
constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                                   "\n";
constexpr long long kWarmUpId = 3;
constexpr long long kFirstCallId = 1000;

std::vector<std::string> server_environment(const std::string& base_url) {
  return {"TESSARY_BASE_URL=" + base_url, "TESSARY_AGENT_TOKEN=bench-token"};
}

std::string call_line(long long id, long long item) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"get_item","arguments":{"item_id":)" +
         std::to_string(item) + "}}}\n";
}

// The answer's id when it is an integer.
std::optional<long long> answer_id(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto id = answer.find("id");
  if (id == answer.end() || !id->is_number_integer()) return std::nullopt;
  return id->get<long long>();
}

// Whether the answer is the successful get_item result for `item`.
bool is_item_result(const json& answer, long long item) {
  const auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return false;
  const auto is_error = result->find("isError");
  if (is_error == result->end() || !is_error->is_boolean() || is_error->get<bool>()) return false;
  const auto content = result->find("content");
  if (content == result->end() || !content->is_array() || content->size() != 1) return false;
  const json& first = content->front();
  const auto text = first.find("text");
  if (text == first.end() || !text->is_string()) return false;
  const json value = json::parse(text->get_ref<const std::string&>(), nullptr, false);
  return value == json::parse(item_json(item), nullptr, false);
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Sends one request line and reads the answer line; nullopt when none came in time.
std::optional<json> ask(McpProcess& process, std::string_view line, Clock::duration patience) {
  process.send(line);
  const auto text = process.read_line(Clock::now() + patience);
  if (!text) return std::nullopt;
  return json::parse(*text, nullptr, false);
}

// initialize, notifications/initialized, and a ping that shows the notification was read.
std::string handshake(McpProcess& process, Clock::duration patience) {
  const auto init = ask(process, kInitialize, patience);
  if (!init || answer_id(*init) != 1 || !init->contains("result")) return "no initialize answer";
  process.send(kInitialized);
  const auto pong = ask(process, kPing, patience);
  if (!pong || answer_id(*pong) != 2 || !pong->contains("result")) return "no ping answer";
  return {};
}

std::string ping_line(long long id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"ping"})"
         "\n";
}

ThroughputRun call_window(McpProcess& process, std::size_t calls, std::size_t window,
                          Clock::duration patience, bool pings) {
  ThroughputRun run;
  std::vector<Clock::time_point> sent_at(calls);
  std::vector<char> seen(calls, 0);
  run.latencies_us.reserve(calls);
  const std::size_t in_flight = std::max<std::size_t>(window, 1);
  auto note = [&run](std::string text) {
    if (run.tally.first_problem.empty()) run.tally.first_problem = std::move(text);
  };

  const auto begin = Clock::now();
  std::size_t next = 0;
  std::size_t received = 0;  // answers to call ids, good or not
  for (;;) {
    std::string batch;
    while (next < calls && next - received < in_flight) {
      sent_at[next] = Clock::now();
      const long long id = kFirstCallId + static_cast<long long>(next);
      batch += pings ? ping_line(id) : call_line(id, static_cast<long long>(next) + 1);
      ++next;
    }
    run.tally.sent = next;
    if (!batch.empty()) process.send(batch);
    if (received == calls) break;
    const auto line = process.read_line(Clock::now() + patience);
    if (!line) {
      note(process.output_closed() ? "the server closed its output"
                                   : "no answer within the patience limit");
      break;
    }
    const auto now = Clock::now();
    const json answer = json::parse(*line, nullptr, false);
    const auto id = answer_id(answer);
    const long long index = id ? *id - kFirstCallId : -1;
    if (index < 0 || static_cast<std::size_t>(index) >= next) {
      ++run.tally.unknown;
      note("unexpected line: " + line->substr(0, 200));
      continue;
    }
    const auto slot = static_cast<std::size_t>(index);
    if (seen[slot] != 0) {
      ++run.tally.duplicated;
      note("answered twice: id " + std::to_string(*id));
      continue;
    }
    seen[slot] = 1;
    ++received;
    const bool good = pings ? answer.contains("result") && answer["result"] == json::object()
                            : is_item_result(answer, index + 1);
    if (!good) {
      ++run.tally.failed;
      note("not the item asked for: " + line->substr(0, 200));
      continue;
    }
    ++run.tally.answered;
    run.latencies_us.push_back(micros(now - sent_at[slot]));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return run;
}

}  // namespace

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

LatencySummary summarize(std::vector<double> latencies_us) {
  if (latencies_us.empty()) return {};
  std::sort(latencies_us.begin(), latencies_us.end());
  // Nearest rank: the smallest value with at least that share of the calls at or below it.
  auto rank = [&latencies_us](double share) {
    const auto n = static_cast<double>(latencies_us.size());
    const auto index = static_cast<std::size_t>(std::max(std::ceil(share * n), 1.0)) - 1;
    return latencies_us[std::min(index, latencies_us.size() - 1)];
  };
  return {rank(0.50), rank(0.99)};
}

StartupResult measure_startups(const ServerSetup& setup, std::size_t starts) {
  StartupResult result;
  const auto environment = server_environment(setup.base_url);
  for (std::size_t i = 0; i < starts; ++i) {
    McpProcess process(setup.binary, environment);
    if (!process.started()) {
      result.problem = "could not start " + setup.binary;
      return result;
    }
    const auto answer = ask(process, kInitialize, setup.patience);
    const auto answered = Clock::now();
    if (!answer || answer_id(*answer) != 1 || !answer->contains("result")) {
      result.problem = "no initialize answer on start " + std::to_string(i + 1);
      return result;
    }
    result.times_ms.push_back(micros(answered - process.start_time()) / 1000.0);
    // Completes the handshake, so that the end of input is an ordinary close.
    process.send(kInitialized);
    process.finish(std::chrono::milliseconds(5000));
  }
  return result;
}

std::vector<double> measure_bare_starts(const std::string& program, std::size_t starts) {
  std::vector<double> times_ms;
  for (std::size_t i = 0; i < starts; ++i) {
    McpProcess process(program, {});
    if (!process.started()) break;
    process.finish(std::chrono::milliseconds(5000));
    times_ms.push_back(micros(Clock::now() - process.start_time()) / 1000.0);
  }
  return times_ms;
}

ServerRun run_server_calls(const ServerSetup& setup, std::size_t calls, std::size_t window,
                           bool warm_up, bool pings) {
  ServerRun run;
  McpProcess process(setup.binary, server_environment(setup.base_url));
  if (!process.started()) {
    run.problem = "could not start " + setup.binary;
    return run;
  }
  if (auto failure = handshake(process, setup.patience); !failure.empty()) {
    run.problem = failure;
    return run;
  }
  const auto idle = process.reading();
  if (!idle) {
    run.problem = "no /proc reading after the handshake";
    return run;
  }
  run.idle_rss_kb = idle->rss_kb;
  run.idle_anon_kb = idle->anon_kb;
  run.idle_file_kb = idle->file_kb;
  if (warm_up) {
    const auto answer = ask(process, call_line(kWarmUpId, 0), setup.patience);
    if (!answer || answer_id(*answer) != kWarmUpId || !is_item_result(*answer, 0)) {
      run.problem = "the warm-up call failed";
      return run;
    }
  }
  const auto before = process.reading();
  run.calls = call_window(process, calls, window, setup.patience, false);
  const auto after = process.reading();
  if (before && after) {
    run.cpu_seconds = after->cpu_seconds - before->cpu_seconds;
    run.peak_rss_kb = after->peak_kb;
  } else {
    run.problem = "no /proc reading after the calls";
  }
  if (pings && run.problem.empty()) {
    // The same window of requests that never leave the process: the protocol side's share.
    run.pings = call_window(process, calls, window, setup.patience, true);
    const auto last = process.reading();
    if (last) run.ping_cpu_seconds = last->cpu_seconds - after->cpu_seconds;
  }
  run.exit_status = process.finish(std::chrono::milliseconds(5000));
  if (run.problem.empty() && run.exit_status != 0) {
    run.problem = "exit status " + std::to_string(run.exit_status) + " after input ended";
  }
  return run;
}

}  // namespace tessary::bench
