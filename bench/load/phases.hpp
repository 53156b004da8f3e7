#pragma once

// The phases of the load benchmark and what each one measures.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/load/burst_watch.hpp"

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
  BurstPeaks peaks;                   // threads (and descriptors, when asked) during the calls
  std::vector<IdleCount> idle_after;  // threads at moments of idleness after the calls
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

struct CallPlan {
  std::size_t calls = 0;
  std::size_t window = 1;        // calls in flight
  bool warm_up = false;          // one call first that fills the scope cache
  bool pings = false;            // after the calls, as many pings the same way
  bool descriptors = false;      // sample the open descriptors during the calls
  std::vector<int> idle_points;  // seconds of idleness after the calls to read threads at
};

// Starts the server, shakes hands, sends the plan's get_item calls with its window in flight
// and reads it all back.
ServerRun run_server_calls(const ServerSetup& setup, const CallPlan& plan);

// Answers that must come exactly once each and in the order of their requests.
struct OrderedTally {
  CallTally tally;
  std::size_t out_of_order = 0;  // answers read before one of an earlier request
};

struct PipelinedPings {
  std::string problem;
  OrderedTally answers;
  double seconds = 0;  // from the first byte written to the last answer read
  double cpu_seconds = 0;
  BurstPeaks peaks;
  std::vector<IdleCount> idle_after;
  double answers_per_second() const {
    return seconds > 0 ? static_cast<double>(answers.tally.answered) / seconds : 0;
  }
};

// `pings` protocol pings written in one go while their answers are read.
PipelinedPings run_pipelined_pings(const ServerSetup& setup, std::size_t pings,
                                   const std::vector<int>& idle_points);

struct StalledReader {
  std::string problem;
  bool input_taken = false;  // all pings were written while the output was not read
  double input_seconds = 0;  // how long writing them took
  std::size_t threads_idle = 0;
  std::size_t threads_stalled = 0;  // the highest count while the output was not read
  std::uint64_t rss_idle_kb = 0;
  std::uint64_t rss_stalled_kb = 0;  // once the server had settled
  double stalled_seconds = 0;
  OrderedTally answers;  // read after resuming
};

// Writes `pings` protocol pings without reading any output, waits for the server to settle,
// then reads every answer.
StalledReader run_stalled_reader(const ServerSetup& setup, std::size_t pings);

struct HeldCalls {
  std::string problem;
  std::string skipped;  // why the form without new threads could not be set up
  std::size_t calls = 0;
  double ping_ms = 0;
  std::size_t calls_before_ping = 0;  // call answers read before the ping's
  bool released_early = false;        // the stand-in let the calls go after the ping's bound
  CallTally tally;                    // the calls
  double seconds = 0;                 // from the first call written to the last answer
  double input_seconds = 0;           // until the server had taken all calls from the pipe
  BurstPeaks peaks;
  std::uint64_t thread_limit = 0;  // RLIMIT_NPROC of the server: the tasks of its user then
};

struct HeldPlan {
  std::size_t calls = 0;
  std::chrono::milliseconds hold{2000};  // each call's answer at the stand-in
  // The server runs as an unprivileged user whose RLIMIT_NPROC lets it keep the threads it
  // has after the handshake and start none.
  bool no_new_threads = false;
  std::chrono::milliseconds patience{30000};
};

// The plan's get_item calls, held at a stand-in of its own, then one protocol ping. When the
// ping has no answer after five holds (one second at least), the stand-in lets the calls go.
HeldCalls run_held_calls(const std::string& binary, const HeldPlan& plan);

// The same calls made directly, one fresh connection each, `window` at a time.
ThroughputRun run_floor(const std::string& base_url, std::size_t calls, std::size_t window,
                        std::chrono::milliseconds patience);

TlsResult run_tls_comparison(std::size_t calls);

}  // namespace tessary::bench
