// tessary_load: drives the real server binary over its pipes against a local marketplace
// stand-in and prints throughput, latency, memory and CPU figures beside the floor that a
// client opening one connection per call can reach on the same machine, in the same run.

#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/load/phases.hpp"
#include "bench/load/stand_in.hpp"

namespace tessary::bench {
namespace {

struct Options {
  long delay_ms = 5;
  std::size_t calls = 5000;
  std::size_t concurrency = 16;
  std::string binary = TESSARY_LOAD_DEFAULT_BINARY;
  std::size_t startups = 30;
  std::size_t runs = 3;
  std::size_t in_flight = 1000;
  std::size_t tls_calls = 300;
};

constexpr std::string_view kUsage =
    "usage: tessary_load [--delay-ms N] [--calls K] [--concurrency C] [--binary PATH]\n"
    "                    [--startups N] [--runs R] [--in-flight N] [--tls-calls N]\n"
    "  --delay-ms     stand-in answer delay in ms (default 5)\n"
    "  --calls        get_item calls per run, server and floor each (default 5000)\n"
    "  --concurrency  calls in flight (default 16)\n"
    "  --binary       the server (default: the tessary-mcp of this build)\n"
    "  --startups     process starts timed to the initialize answer (default 30)\n"
    "  --runs         server and floor runs, reported as medians (default 3)\n"
    "  --in-flight    calls sent at once in the in-flight check; 0 skips it (default 1000)\n"
    "  --tls-calls    sequential calls over http and https in-process; 0 skips (default 300)\n";

template <typename Number>
bool parse_number(std::string_view text, Number& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (i + 1 >= argc) {
      std::cerr << "tessary_load: " << flag << " needs a value\n" << kUsage;
      return std::nullopt;
    }
    const std::string_view value = argv[++i];
    bool ok = true;
    if (flag == "--delay-ms") {
      ok = parse_number(value, options.delay_ms) && options.delay_ms >= 0;
    } else if (flag == "--calls") {
      ok = parse_number(value, options.calls) && options.calls > 0;
    } else if (flag == "--concurrency") {
      ok = parse_number(value, options.concurrency) && options.concurrency > 0;
    } else if (flag == "--binary") {
      options.binary = std::string(value);
    } else if (flag == "--startups") {
      ok = parse_number(value, options.startups);
    } else if (flag == "--runs") {
      ok = parse_number(value, options.runs) && options.runs > 0;
    } else if (flag == "--in-flight") {
      ok = parse_number(value, options.in_flight);
    } else if (flag == "--tls-calls") {
      ok = parse_number(value, options.tls_calls);
    } else {
      std::cerr << "tessary_load: unknown option " << flag << "\n" << kUsage;
      return std::nullopt;
    }
    if (!ok) {
      std::cerr << "tessary_load: bad value for " << flag << ": " << value << "\n";
      return std::nullopt;
    }
  }
  return options;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string ms(double micros) {
  return fixed(micros / 1000.0, 2) + " ms";
}
std::string mb(std::uint64_t kb) {
  return fixed(static_cast<double>(kb) / 1024.0, 1) + " MiB";
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

struct Verdicts {
  std::vector<std::string> lines;
  void add(bool measured, bool met, std::string_view target, const std::string& figure) {
    const char* mark = !measured ? "[n/a] " : met ? "[met] " : "[MISS]";
    lines.push_back(std::string(mark) + " " + pad(std::string(target), 44) + figure);
  }
};

// A functional failure: the tally of a run that did not answer every call exactly once.
bool report_tally(const std::string& what, const CallTally& tally) {
  if (tally.clean()) return true;
  std::cout << "FAILED " << what << ": sent " << tally.sent << ", good answers " << tally.answered
            << ", missing " << tally.missing() << ", duplicated " << tally.duplicated << ", wrong "
            << tally.failed << ", unexpected " << tally.unknown << "\n  " << tally.first_problem
            << "\n";
  return false;
}

int run(const Options& options) {
  // The bench talks to 127.0.0.1 only: no proxy from the caller's environment.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  if (::access(options.binary.c_str(), X_OK) != 0) {
    std::cerr << "tessary_load: cannot run " << options.binary << " (--binary PATH)\n";
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  bool functional = true;
  const auto patience = std::chrono::milliseconds(30000);

  std::cout << "tessary-mcp load benchmark\n"
            << "  binary " << options.binary << "\n"
            << "  " << std::thread::hardware_concurrency() << " CPUs, load average "
            << load_average() << "\n"
            << "  stand-in delay " << options.delay_ms << " ms, " << options.calls
            << " get_item calls per run, " << options.concurrency << " in flight, " << options.runs
            << " runs\n\n";

  // Start-up: process start to the initialize answer.
  StandInOptions quiet;
  quiet.delay = std::chrono::milliseconds(options.delay_ms);
  quiet.threads = options.concurrency + 16;
  StandIn stand_in(quiet);
  if (!stand_in.running()) {
    std::cerr << "tessary_load: the stand-in did not start\n";
    return 1;
  }
  const ServerSetup setup{options.binary, stand_in.base_url(), patience};
  double startup_ms = 0;
  if (options.startups > 0) {
    const StartupResult startups = measure_startups(setup, options.startups);
    if (!startups.problem.empty()) {
      std::cout << "FAILED start-up: " << startups.problem << "\n";
      functional = false;
    } else {
      startup_ms = median(startups.times_ms);
      const auto [low, high] =
          std::minmax_element(startups.times_ms.begin(), startups.times_ms.end());
      std::cout << "start-up to initialize answer  median " << fixed(startup_ms, 2) << " ms (min "
                << fixed(*low, 2) << ", max " << fixed(*high, 2) << ", " << startups.times_ms.size()
                << " starts)\n";
      const std::vector<double> bare = measure_bare_starts("/bin/true", options.startups);
      if (!bare.empty()) {
        std::cout << "  for scale: /bin/true start to exit, median " << fixed(median(bare), 2)
                  << " ms on this machine\n";
      }
      std::cout << "\n";
    }
  }

  // Throughput: server and floor in turn, `runs` times, against the same stand-in.
  std::vector<double> server_rate, floor_rate, server_p50, server_p99, floor_p50, floor_p99;
  std::vector<double> idle_kb, anon_kb, file_kb, peak_kb, cpu_us, floor_cpu_us, ping_cpu_us,
      ping_rate, rate_ratio, p50_ratio, p99_ratio;
  std::cout << "run  server calls/s  p50       p99       CPU/call  | floor calls/s  p50       "
               "p99       CPU/call  | ratio  idle RSS   peak RSS\n";
  for (std::size_t r = 0; r < options.runs; ++r) {
    const ServerRun server =
        run_server_calls(setup, options.calls, options.concurrency, false, true);
    if (!server.problem.empty()) {
      std::cout << "FAILED server run " << r + 1 << ": " << server.problem << "\n";
      functional = false;
    }
    functional =
        report_tally("server run " + std::to_string(r + 1), server.calls.tally) && functional;
    functional =
        report_tally("ping run " + std::to_string(r + 1), server.pings.tally) && functional;
    const ThroughputRun floor =
        run_floor(stand_in.base_url(), options.calls, options.concurrency, patience);
    functional = report_tally("floor run " + std::to_string(r + 1), floor.tally) && functional;
    if (!server.problem.empty() || !server.calls.tally.clean() || !floor.tally.clean()) continue;

    const LatencySummary s = summarize(server.calls.latencies_us);
    const LatencySummary f = summarize(floor.latencies_us);
    const double per_call = server.cpu_seconds * 1e6 / static_cast<double>(options.calls);
    server_rate.push_back(server.calls.calls_per_second());
    floor_rate.push_back(floor.calls_per_second());
    server_p50.push_back(s.p50_us);
    server_p99.push_back(s.p99_us);
    floor_p50.push_back(f.p50_us);
    floor_p99.push_back(f.p99_us);
    rate_ratio.push_back(server_rate.back() / floor_rate.back());
    p50_ratio.push_back(s.p50_us / f.p50_us);
    p99_ratio.push_back(s.p99_us / f.p99_us);
    idle_kb.push_back(static_cast<double>(server.idle_rss_kb));
    anon_kb.push_back(static_cast<double>(server.idle_anon_kb));
    file_kb.push_back(static_cast<double>(server.idle_file_kb));
    peak_kb.push_back(static_cast<double>(server.peak_rss_kb));
    cpu_us.push_back(per_call);
    floor_cpu_us.push_back(floor.cpu_seconds * 1e6 / static_cast<double>(options.calls));
    ping_cpu_us.push_back(server.ping_cpu_seconds * 1e6 / static_cast<double>(options.calls));
    ping_rate.push_back(server.pings.calls_per_second());
    std::cout << pad(std::to_string(r + 1), 5) << pad(fixed(server_rate.back(), 0), 16)
              << pad(ms(s.p50_us), 10) << pad(ms(s.p99_us), 10)
              << pad(fixed(per_call, 1) + " us", 10) << "| " << pad(fixed(floor_rate.back(), 0), 15)
              << pad(ms(f.p50_us), 10) << pad(ms(f.p99_us), 10)
              << pad(fixed(floor_cpu_us.back(), 1) + " us", 10) << "| "
              << pad(fixed(rate_ratio.back(), 3), 7) << pad(mb(server.idle_rss_kb), 11)
              << mb(server.peak_rss_kb) << "\n";
  }
  const bool have_runs = !server_rate.empty();
  if (have_runs) {
    std::cout << "\nmedians of " << server_rate.size() << " runs\n"
              << "  calls/s        server " << fixed(median(server_rate), 0) << ", floor "
              << fixed(median(floor_rate), 0) << ", ratio " << fixed(median(rate_ratio), 3) << "\n"
              << "  latency p50    server " << ms(median(server_p50)) << ", floor "
              << ms(median(floor_p50)) << ", ratio " << fixed(median(p50_ratio), 3) << "\n"
              << "  latency p99    server " << ms(median(server_p99)) << ", floor "
              << ms(median(floor_p99)) << ", ratio " << fixed(median(p99_ratio), 3) << "\n"
              << "  server CPU     " << fixed(median(cpu_us), 1)
              << " us per call (utime+stime over the call phase / calls); the floor's client "
              << fixed(median(floor_cpu_us), 1) << " us\n"
              << "  JSON-RPC ping  " << fixed(median(ping_cpu_us), 1) << " us server CPU per ping, "
              << fixed(median(ping_rate), 0) << " pings/s, same window, same process (no HTTP)\n"
              << "  server RSS     idle " << mb(static_cast<std::uint64_t>(median(idle_kb)))
              << " after the handshake (own memory "
              << mb(static_cast<std::uint64_t>(median(anon_kb))) << ", mapped files "
              << mb(static_cast<std::uint64_t>(median(file_kb))) << "), peak "
              << mb(static_cast<std::uint64_t>(median(peak_kb))) << " (VmHWM)\n";
  }

  // Many calls in flight at once: each item answer waits until all of them reach the stand-in.
  bool in_flight_ok = false;
  std::size_t peak_held = 0;
  if (options.in_flight > 0) {
    StandInOptions gathering;
    gathering.delay = std::chrono::milliseconds(options.delay_ms);
    gathering.threads = options.in_flight + 16;
    gathering.gather = options.in_flight;
    StandIn crowd(gathering);
    if (!crowd.running()) {
      std::cout << "FAILED in-flight: the stand-in did not start\n";
      functional = false;
    } else {
      const ServerSetup crowd_setup{options.binary, crowd.base_url(), patience};
      const ServerRun burst =
          run_server_calls(crowd_setup, options.in_flight, options.in_flight, true, false);
      peak_held = crowd.peak_in_flight();
      if (!burst.problem.empty()) {
        std::cout << "FAILED in-flight run: " << burst.problem << "\n";
        functional = false;
      }
      const bool clean = report_tally("in-flight run", burst.calls.tally);
      functional = functional && clean;
      in_flight_ok = clean && burst.problem.empty();
      std::cout << "\n"
                << options.in_flight << " calls sent at once: " << burst.calls.tally.answered
                << " answered exactly once with their item, " << burst.calls.tally.missing()
                << " missing, " << burst.calls.tally.duplicated << " duplicated; " << peak_held
                << " held at the stand-in at the same time; " << fixed(burst.calls.seconds, 2)
                << " s; peak RSS " << mb(burst.peak_rss_kb) << "\n";
    }
  }

  // HTTPS in-process: the handshake per call, and one parse of the root bundle per process.
  TlsResult tls;
  if (options.tls_calls > 0) {
    tls = run_tls_comparison(options.tls_calls);
    if (!tls.problem.empty()) {
      std::cout << "FAILED https comparison: " << tls.problem << "\n";
      functional = false;
    } else {
      std::cout << "\nHTTPS, in-process client, " << tls.calls
                << " sequential get_item calls each, no delay (median per call, this thread)\n"
                << "  http   CPU " << fixed(tls.http_cpu_us, 1) << " us, wall "
                << fixed(tls.http_wall_us, 1) << " us\n"
                << "  https  CPU " << fixed(tls.https_cpu_us, 1) << " us, wall "
                << fixed(tls.https_wall_us, 1) << " us (a full TLS handshake each)\n"
                << "  first https call CPU " << fixed(tls.https_first_cpu_us, 1)
                << " us; one parse of the built-in root bundle alone "
                << fixed(tls.bundle_parse_cpu_us, 1) << " us\n"
                << "  certificates parsed: " << tls.certificates_before << " before any https, "
                << tls.certificates_first_call << " during the first https call, "
                << tls.certificates_later << " during the " << tls.calls << " after it\n";
    }
  }

  Verdicts verdicts;
  verdicts.add(options.startups > 0 && startup_ms > 0, startup_ms < 3.0, "start-up median < 3 ms",
               fixed(startup_ms, 2) + " ms");
  const double idle_mb = have_runs ? median(idle_kb) / 1024.0 : 0;
  verdicts.add(have_runs, idle_mb < 8.0, "idle RSS < 8 MiB", fixed(idle_mb, 1) + " MiB");
  const double cpu = have_runs ? median(cpu_us) : 0;
  verdicts.add(have_runs, cpu < 100.0, "server CPU < 100 us per get_item (http)",
               fixed(cpu, 1) + " us");
  const double ratio = have_runs ? median(rate_ratio) : 0;
  const bool targets_run = options.delay_ms == 5 && options.concurrency == 16;
  verdicts.add(have_runs && targets_run, ratio >= 0.9, "calls/s at C=16, 5 ms >= 0.9 x floor",
               fixed(ratio, 3) + (targets_run ? "" : " (not the C=16, 5 ms setting)"));
  verdicts.add(options.in_flight >= 1000, in_flight_ok && peak_held >= 1000,
               "1000 in flight, all answered exactly once",
               std::to_string(options.in_flight) + " sent, " + (in_flight_ok ? "all" : "NOT all") +
                   " answered once, " + std::to_string(peak_held) + " at once");
  const bool tls_measured = options.tls_calls > 0 && tls.problem.empty();
  verdicts.add(
      tls_measured, tls.certificates_first_call > 0 && tls.certificates_later == 0,
      "https: no per-call root bundle parse",
      std::to_string(tls.certificates_later) + " certificates parsed after the first call");
  std::cout << "\ntargets\n";
  for (const auto& line : verdicts.lines) std::cout << "  " << line << "\n";
  std::cout << (functional ? "\nall calls answered exactly once\n"
                           : "\nFUNCTIONAL FAILURE: see FAILED lines above\n");
  return functional ? 0 : 1;
}

}  // namespace
}  // namespace tessary::bench

int main(int argc, char** argv) {
  const auto options = tessary::bench::parse_options(argc, argv);
  if (!options) return 2;
  try {
    return tessary::bench::run(*options);
  } catch (const std::exception& e) {
    std::cerr << "tessary_load: " << e.what() << "\n";
    return 1;
  }
}
