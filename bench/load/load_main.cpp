// tessary_load: drives the real server binary over its pipes against a local marketplace
// stand-in and prints throughput, latency, memory, CPU, thread and descriptor figures beside
// the floor that a client opening one connection per call can reach on the same machine, in
// the same run; with --old-binary, a second binary through the same phases beside the first.

#include <curl/curl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "bench/load/options.hpp"
#include "bench/load/report.hpp"
#include "bench/load/sections.hpp"
#include "bench/load/stand_in.hpp"

namespace tessary::bench {
namespace {

// Reads the first three fields of /proc/loadavg. When the file cannot be read, the result is just
// the two separating spaces.
std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Thousands of calls in flight need a descriptor each, here and in the server, which inherits
// the limit. The soft limit after the raise.
rlim_t raise_descriptor_limit() {
  // Returns 0 when the limits cannot be read. A failed setrlimit is ignored, and the re-read
  // reports whatever soft limit is actually in force.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

struct Verdicts {
  std::vector<std::string> lines;
  // An unmeasured target always shows [n/a], whatever met says. The target text is padded to 44
  // columns before the figure.
  void add(bool measured, bool met, std::string_view target, const std::string& figure) {
    const char* mark = !measured ? "[n/a] " : met ? "[met] " : "[MISS]";
    lines.push_back(std::string(mark) + " " + pad(std::string(target), 44) + figure);
  }
};

void print_targets(const Bench& bench) {
  const Options& options = bench.options;
  const TargetFigures& t = bench.targets;
  Verdicts verdicts;
  // Start-up counts as measured only when start-ups ran and the median came out positive.
  verdicts.add(options.startups > 0 && t.startup_ms > 0, t.startup_ms < 3.0,
               "start-up median < 3 ms", fixed(t.startup_ms, 2) + " ms");
  verdicts.add(t.have_runs, t.idle_mb < 8.0, "idle RSS < 8 MiB", fixed(t.idle_mb, 1) + " MiB");
  verdicts.add(t.have_runs, t.cpu_us < 100.0, "server CPU < 100 us per get_item (http)",
               fixed(t.cpu_us, 1) + " us");
  const bool targets_run = options.delay_ms == 5 && options.concurrency == 16;
  verdicts.add(t.have_runs && targets_run, t.ratio >= 0.9, "calls/s at C=16, 5 ms >= 0.9 x floor",
               fixed(t.ratio, 3) + (targets_run ? "" : " (not the C=16, 5 ms setting)"));
  // Met needs both that every request was answered exactly once and that at least 1000 were held
  // at the same time.
  verdicts.add(t.in_flight_measured, t.in_flight_ok && t.peak_held >= 1000,
               "1000 in flight, all answered exactly once",
               std::to_string(t.in_flight_sent) + " sent, " + (t.in_flight_ok ? "all" : "NOT all") +
                   " answered once, " + std::to_string(t.peak_held) + " at once");
  // The TLS target needs at least one certificate parsed on the first call and none after it.
  verdicts.add(
      t.tls_measured, t.tls.certificates_first_call > 0 && t.tls.certificates_later == 0,
      "https: no per-call root bundle parse",
      std::to_string(t.tls.certificates_later) + " certificates parsed after the first call");
  // Targets are reported for the first subject only.
  bench.out << "targets (" << bench.subjects.front().name << ")\n";
  for (const auto& line : verdicts.lines) bench.out << "  " << line << "\n";
}

int run(const Options& options) {
  // The bench talks to 127.0.0.1 only: no proxy from the caller's environment.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  Bench bench(options, std::cout);
  for (const Subject& subject : bench.subjects) {
    // Every binary is checked before anything starts. A binary that cannot be run exits with 2,
    // the same code as bad options.
    if (::access(subject.binary.c_str(), X_OK) != 0) {
      std::cerr << "tessary_load: cannot run " << subject.binary << "\n";
      return 2;
    }
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const rlim_t descriptors = raise_descriptor_limit();

  std::cout << "tessary-mcp load benchmark\n";
  for (const Subject& subject : bench.subjects) {
    std::cout << "  " << pad(subject.name, 4) << subject.binary << "\n";
  }
  std::cout << "  " << std::thread::hardware_concurrency() << " CPUs, load average "
            << load_average() << ", descriptor limit " << descriptors << "\n"
            << "  stand-in delay " << options.delay_ms << " ms, " << options.calls
            << " get_item calls per run, " << options.concurrency << " in flight, " << options.runs
            << " runs\n\n";

  StandInOptions quiet;
  quiet.delay = std::chrono::milliseconds(options.delay_ms);
  quiet.threads = options.concurrency + 16;
  StandIn stand_in(quiet);
  if (!stand_in.running()) {
    std::cerr << "tessary_load: the stand-in did not start\n";
    return 1;
  }
  bench.base_url = stand_in.base_url();

  startup_section(bench);
  throughput_section(bench);
  pipelined_pings_section(bench);
  stalled_reader_section(bench);
  held_calls_section(bench);
  in_flight_section(bench);
  tls_section(bench);

  std::cout << "figures side by side\n";
  bench.table.print(std::cout);
  std::cout << "\n";
  print_targets(bench);
  std::cout << (bench.functional ? "\nall requests answered exactly once\n"
                                 : "\nFUNCTIONAL FAILURE: see FAILED lines above\n");
  return bench.functional ? 0 : 1;
}

}  // namespace
}  // namespace tessary::bench

int main(int argc, char** argv) {
  const auto options = tessary::bench::parse_options(argc, argv);
  // parse_options returns nothing on bad arguments, which gives exit code 2.
  if (!options) return 2;
  try {
    return tessary::bench::run(*options);
  } catch (const std::exception& e) {
    std::cerr << "tessary_load: " << e.what() << "\n";
    return 1;
  }
}
