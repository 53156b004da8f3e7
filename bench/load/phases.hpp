#pragma once

// The phases of the load benchmark and what each one measures.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessary::bench {

// Latencies in microseconds, sorted on demand.
struct LatencySummary {
  double p50_us = 0;
  double p99_us = 0;
};
LatencySummary summarize(std::vector<double> latencies_us);
double median(std::vector<double> values);

// What a window of calls came to: every id answered exactly once with the expected result, or
// the count of each way it was not.
struct CallTally {
  std::size_t sent = 0;
  std::size_t answered = 0;
  std::size_t duplicated = 0;
  std::size_t failed = 0;   // an error, or a result that is not the item asked for
  std::size_t unknown = 0;  // an answer to no id that was sent, or a line that is no answer
  std::string first_problem;

  std::size_t missing() const { return sent - answered - failed; }
  bool clean() const { return answered == sent && duplicated == 0 && failed == 0 && unknown == 0; }
};

struct ThroughputRun {
  CallTally tally;
  double seconds = 0;
  double cpu_seconds = 0;  // the floor's own client threads; the server's is read from /proc
  std::vector<double> latencies_us;
  double calls_per_second() const {
    return seconds > 0 ? static_cast<double>(tally.answered) / seconds : 0;
  }
};

struct StartupResult {
  std::vector<double> times_ms;  // process start to the initialize answer, one per start
  std::string problem;           // empty when every start answered
};

struct ServerRun {
  ThroughputRun calls;
  std::string problem;  // a failed start, handshake or exit; empty when none
  std::uint64_t idle_rss_kb = 0;
  std::uint64_t idle_anon_kb = 0;
  std::uint64_t idle_file_kb = 0;
  std::uint64_t peak_rss_kb = 0;
  double cpu_seconds = 0;  // over the call phase
  ThroughputRun pings;     // the same window of JSON-RPC pings after the calls, when asked
  double ping_cpu_seconds = 0;
  int exit_status = -1;
};

struct InFlightResult {
  ServerRun run;
  std::size_t peak_at_stand_in = 0;
};

struct TlsResult {
  std::string problem;
  std::size_t calls = 0;
  double http_cpu_us = 0;   // median per call, later calls
  double https_cpu_us = 0;  // median per call, later calls
  double https_first_cpu_us = 0;
  double http_wall_us = 0;
  double https_wall_us = 0;
  std::size_t certificates_before = 0;      // parsed before the first HTTPS call
  std::size_t certificates_first_call = 0;  // parsed during the first HTTPS call
  std::size_t certificates_later = 0;       // parsed during all the later ones
  double bundle_parse_cpu_us = 0;           // one parse of the built-in bundle on its own
};

struct ServerSetup {
  std::string binary;
  std::string base_url;
  std::chrono::milliseconds patience{30000};  // the longest wait for any one answer
};

StartupResult measure_startups(const ServerSetup& setup, std::size_t starts);

// The machine's own price of a process: start to exit of a program that does nothing.
std::vector<double> measure_bare_starts(const std::string& program, std::size_t starts);

// Starts the server, shakes hands, sends `calls` get_item calls with `window` in flight and
// reads it all back. `warm_up` first makes one call that fills the scope cache; `pings` then
// sends as many pings the same way.
ServerRun run_server_calls(const ServerSetup& setup, std::size_t calls, std::size_t window,
                           bool warm_up, bool pings);

// The same calls made directly, one fresh connection each, `window` at a time.
ThroughputRun run_floor(const std::string& base_url, std::size_t calls, std::size_t window,
                        std::chrono::milliseconds patience);

TlsResult run_tls_comparison(std::size_t calls);

}  // namespace tessary::bench
