// The sections about get_item calls: start-up, throughput beside the floor, many calls in
// flight, and https in-process.

#include <algorithm>
#include <ostream>

#include "bench/load/sections.hpp"
#include "bench/load/stand_in.hpp"

namespace tessary::bench {

namespace {

// Every ServerSetup and the floor run get this limit as the wait allowed for each answer.
constexpr auto kPatience = std::chrono::milliseconds(30000);

// There is one header per subject, in the same order, so column c of the table is subject c.
std::vector<std::string> headers_of(const std::vector<Subject>& subjects) {
  std::vector<std::string> headers;
  for (const Subject& subject : subjects) headers.push_back(subject.name);
  return headers;
}

// The figures of one binary over the throughput runs, one entry per clean run.
struct RunFigures {
  // A run adds one entry here only when both the floor and this server were clean in that run, so
  // every median covers the same runs.
  std::vector<double> rate, ratio, p50, p99, cpu_us, ping_cpu_us, ping_rate;
  std::vector<double> idle_kb, anon_kb, file_kb, peak_kb;
  // Only threads_peak is filled. It is the maximum over all runs, clean or not.
  BurstPeaks peaks;
  std::vector<IdleCount> idle_after;
};

// The median is truncated to whole KiB for mb().
std::uint64_t median_kb(const std::vector<double>& values) {
  return static_cast<std::uint64_t>(median(values));
}

}  // namespace

// SideBySide has no default constructor, so it starts with no headers and is replaced once the
// subjects are known.
Bench::Bench(const Options& chosen, std::ostream& output)
    : options(chosen), out(output), table({}) {
  subjects.push_back({"new", options.binary});
  // The old binary is optional, so the table has one column or two.
  if (!options.old_binary.empty()) subjects.push_back({"old", options.old_binary});
  table = SideBySide(headers_of(subjects));
  // Only the points within idle_s are kept. For example, idle_s = 7 gives {1, 5}.
  for (const int point : {1, 5, 10}) {
    if (point <= options.idle_s) idle_points.push_back(point);
  }
}

ServerSetup Bench::setup(const Subject& subject, const std::string& url) const {
  return {subject.binary, url, kPatience};
}

// An empty problem means success. Any failure clears functional for the whole benchmark run.
bool Bench::check(const std::string& what, const std::string& problem) {
  if (problem.empty()) return true;
  out << "FAILED " << what << ": " << problem << "\n";
  functional = false;
  return false;
}

bool Bench::check(const std::string& what, const CallTally& tally) {
  if (report_tally(out, what, tally)) return true;
  functional = false;
  return false;
}

void startup_section(Bench& bench) {
  // With zero starts the section prints nothing and adds no row.
  if (bench.options.startups == 0) return;
  std::vector<std::string> cells;
  for (std::size_t s = 0; s < bench.subjects.size(); ++s) {
    const Subject& subject = bench.subjects[s];
    const StartupResult startups =
        measure_startups(bench.setup(subject, bench.base_url), bench.options.startups);
    // A failed subject still gets a "failed" cell, so the following subject stays in its own
    // column.
    if (!bench.check(subject.name + " start-up", startups.problem)) {
      cells.push_back("failed");
      continue;
    }
    const double startup_ms = median(startups.times_ms);
    // Only the first subject, the new binary, feeds the targets.
    if (s == 0) bench.targets.startup_ms = startup_ms;
    // When problem is empty, measure_startups has recorded one time per start, so times_ms has
    // bench.options.startups entries here.
    const auto [low, high] =
        std::minmax_element(startups.times_ms.begin(), startups.times_ms.end());
    bench.out << subject.name << ": start-up to initialize answer  median " << fixed(startup_ms, 2)
              << " ms (min " << fixed(*low, 2) << ", max " << fixed(*high, 2) << ", "
              << startups.times_ms.size() << " starts)\n";
    cells.push_back(fixed(startup_ms, 2) + " ms");
  }
  // This gives the cost of a bare process start on this machine as a scale. An empty result means
  // /bin/true could not start, and the note is then left out.
  const std::vector<double> bare = measure_bare_starts("/bin/true", bench.options.startups);
  if (!bare.empty()) {
    bench.out << "  for scale: /bin/true start to exit, median " << fixed(median(bare), 2)
              << " ms on this machine\n";
  }
  bench.out << "\n";
  bench.table.add("start-up to initialize answer, median of " +
                      std::to_string(bench.options.startups) +
                      (bare.empty() ? "" : " (/bin/true " + fixed(median(bare), 2) + " ms)"),
                  cells);
}

void throughput_section(Bench& bench) {
  const Options& options = bench.options;
  // figures[s] belongs to bench.subjects[s].
  std::vector<RunFigures> figures(bench.subjects.size());
  std::vector<double> floor_rate, floor_p50, floor_p99, floor_cpu_us;
  bench.out << "run  binary  server calls/s  p50       p99       CPU/call  | floor calls/s  p50"
               "       p99       CPU/call  | ratio  idle RSS   peak RSS\n";
  for (std::size_t r = 0; r < options.runs; ++r) {
    std::vector<ServerRun> servers;
    for (const Subject& subject : bench.subjects) {
      CallPlan plan;
      plan.calls = options.calls;
      plan.window = options.concurrency;
      plan.pings = true;
      // Idle points are watched only in the first run, so idle_after always comes from run 1.
      if (r == 0) plan.idle_points = bench.idle_points;
      servers.push_back(run_server_calls(bench.setup(subject, bench.base_url), plan));
      const std::string what = subject.name + " run " + std::to_string(r + 1);
      // These checks only report problems and clear functional. The results are still collected,
      // and the filtering happens at the per-subject loop below.
      bench.check(what, servers.back().problem);
      bench.check(what + " calls", servers.back().calls.tally);
      bench.check(what + " pings", servers.back().pings.tally);
    }
    const ThroughputRun floor =
        run_floor(bench.base_url, options.calls, options.concurrency, kPatience);
    // A failed floor run drops this run for every subject, because each ratio needs the floor rate
    // of the same run.
    if (!bench.check("floor run " + std::to_string(r + 1), floor.tally)) continue;
    const LatencySummary f = summarize(floor.latencies_us);
    floor_rate.push_back(floor.calls_per_second());
    floor_p50.push_back(f.p50_us);
    floor_p99.push_back(f.p99_us);
    // CPU per call is seconds × 1e6 / calls. For example, 2 s over 20,000 calls gives 100 us.
    floor_cpu_us.push_back(floor.cpu_seconds * 1e6 / static_cast<double>(options.calls));

    for (std::size_t s = 0; s < servers.size(); ++s) {
      const ServerRun& server = servers[s];
      RunFigures& mine = figures[s];
      // The thread peak and run 1's idle counts are kept even when this run was not clean.
      mine.peaks.threads_peak = std::max(mine.peaks.threads_peak, server.peaks.threads_peak);
      if (r == 0) mine.idle_after = server.idle_after;
      if (!server.problem.empty() || !server.calls.tally.clean()) continue;
      const LatencySummary l = summarize(server.calls.latencies_us);
      const double per_call = server.cpu_seconds * 1e6 / static_cast<double>(options.calls);
      mine.rate.push_back(server.calls.calls_per_second());
      // The ratio is taken against this run's floor. For example, 9,000 calls/s against a floor of
      // 10,000 gives 0.900.
      mine.ratio.push_back(mine.rate.back() / floor_rate.back());
      mine.p50.push_back(l.p50_us);
      mine.p99.push_back(l.p99_us);
      mine.cpu_us.push_back(per_call);
      mine.ping_cpu_us.push_back(server.ping_cpu_seconds * 1e6 /
                                 static_cast<double>(options.calls));
      mine.ping_rate.push_back(server.pings.calls_per_second());
      mine.idle_kb.push_back(static_cast<double>(server.idle_rss_kb));
      mine.anon_kb.push_back(static_cast<double>(server.idle_anon_kb));
      mine.file_kb.push_back(static_cast<double>(server.idle_file_kb));
      mine.peak_kb.push_back(static_cast<double>(server.peak_rss_kb));
      bench.out << pad(std::to_string(r + 1), 5) << pad(bench.subjects[s].name, 8)
                << pad(fixed(mine.rate.back(), 0), 16) << pad(ms(l.p50_us), 10)
                << pad(ms(l.p99_us), 10) << pad(fixed(per_call, 1) + " us", 10) << "| "
                << pad(fixed(floor_rate.back(), 0), 15) << pad(ms(f.p50_us), 10)
                << pad(ms(f.p99_us), 10) << pad(fixed(floor_cpu_us.back(), 1) + " us", 10) << "| "
                << pad(fixed(mine.ratio.back(), 3), 7) << pad(mb(server.idle_rss_kb), 11)
                << mb(server.peak_rss_kb) << "\n";
    }
  }
  // When no floor run was clean there is no summary and no table row, and the targets keep their
  // defaults.
  if (floor_rate.empty()) return;
  bench.out << "\nfloor, median of " << floor_rate.size()
            << " runs: " << fixed(median(floor_rate), 0) << " calls/s, p50 "
            << ms(median(floor_p50)) << ", p99 " << ms(median(floor_p99)) << ", the client's CPU "
            << fixed(median(floor_cpu_us), 1) << " us per request\n\n";

  const RunFigures& first = figures.front();
  // have_runs tells whether the next three figures are real. median of an empty vector returns 0.
  bench.targets.have_runs = !first.rate.empty();
  bench.targets.idle_mb = median(first.idle_kb) / 1024.0;
  bench.targets.cpu_us = median(first.cpu_us);
  bench.targets.ratio = median(first.ratio);

  // A subject with no clean run shows "-" instead of its cell. The generic lambda lets each row
  // format its own figure.
  auto row = [&](std::string figure, auto cell) {
    std::vector<std::string> cells;
    for (const RunFigures& mine : figures) cells.push_back(mine.rate.empty() ? "-" : cell(mine));
    bench.table.add(std::move(figure), cells);
  };
  bench.table.section("get_item calls, " + std::to_string(options.concurrency) + " in flight, " +
                      std::to_string(options.delay_ms) + " ms stand-in delay (medians of " +
                      std::to_string(options.runs) + " runs; floor " +
                      fixed(median(floor_rate), 0) + " calls/s)");
  row("calls/s, share of the floor", [](const RunFigures& m) {
    return fixed(median(m.rate), 0) + " (" + fixed(median(m.ratio), 3) + ")";
  });
  row("latency p50 / p99", [](const RunFigures& m) {
    return fixed(median(m.p50) / 1000, 2) + " / " + fixed(median(m.p99) / 1000, 2) + " ms";
  });
  row("server CPU per get_item (http)",
      [](const RunFigures& m) { return fixed(median(m.cpu_us), 1) + " us"; });
  row("server CPU per ping, same window", [](const RunFigures& m) {
    return fixed(median(m.ping_cpu_us), 1) + " us (" + fixed(median(m.ping_rate), 0) + "/s)";
  });
  row("idle RSS after the handshake (own + files)", [](const RunFigures& m) {
    // The median idle RSS is shown first, then the medians of anonymous and file-backed memory in
    // MiB.
    return mb(median_kb(m.idle_kb)) + " (" + fixed(median(m.anon_kb) / 1024, 1) + " + " +
           fixed(median(m.file_kb) / 1024, 1) + ")";
  });
  row("peak RSS (VmHWM) after the calls",
      [](const RunFigures& m) { return mb(median_kb(m.peak_kb)); });
  row("threads during the calls; after them",
      [](const RunFigures& m) { return threads_text(m.peaks, m.idle_after); });
}

void in_flight_section(Bench& bench) {
  // Each size is its own burst with its own table section, in the order the options list them.
  for (const std::size_t size : bench.options.in_flight) {
    std::vector<std::string> held, threads, descriptors;
    for (std::size_t s = 0; s < bench.subjects.size(); ++s) {
      const Subject& subject = bench.subjects[s];
      const std::string what = subject.name + " " + std::to_string(size) + " in flight";
      StandInOptions gathering;
      gathering.delay = std::chrono::milliseconds(bench.options.delay_ms);
      // One StandIn is built per subject and size. It runs 16 more threads than the burst size and
      // is told to gather size calls.
      gathering.threads = size + 16;
      gathering.gather = size;
      StandIn crowd(gathering);
      // A StandIn that did not start is reported through check, and the subject gets no cells for
      // this size.
      if (!crowd.running()) {
        bench.check(what, "the stand-in did not start");
        continue;
      }
      // With window equal to calls, every call is sent before any answer is needed. warm_up first
      // asks one call and checks its answer, and descriptors asks BurstWatch to count open
      // descriptors.
      const CallPlan plan{.calls = size,
                          .window = size,
                          .warm_up = true,
                          .descriptors = true,
                          .idle_points = bench.idle_points};
      const ServerRun burst = run_server_calls(bench.setup(subject, crowd.base_url()), plan);
      const std::size_t peak_held = crowd.peak_in_flight();
      // The && means the tally is checked only when the run had no problem.
      const bool clean = bench.check(what, burst.problem) && bench.check(what, burst.calls.tally);
      // Only the first subject, at the first size of 1,000 or more, sets the in-flight targets.
      if (s == 0 && size >= 1000 && !bench.targets.in_flight_measured) {
        bench.targets.in_flight_measured = true;
        bench.targets.in_flight_ok = clean;
        bench.targets.in_flight_sent = size;
        bench.targets.peak_held = peak_held;
      }
      const BurstPeaks& peaks = burst.peaks;
      // If descriptors fell below the starting count, added is taken as 0 rather than wrapping
      // around.
      const std::size_t added = peaks.descriptors_peak > peaks.descriptors_before
                                    ? peaks.descriptors_peak - peaks.descriptors_before
                                    : 0;
      // The peaks of both counts come when the stand-in holds the most calls.
      const double per_call =
          static_cast<double>(added) / static_cast<double>(std::max<std::size_t>(peak_held, 1));
      bench.out << subject.name << ": " << size
                << " calls sent at once: " << burst.calls.tally.answered
                << " answered exactly once with their item, " << burst.calls.tally.missing()
                << " missing, " << burst.calls.tally.duplicated << " duplicated; " << peak_held
                << " held at the stand-in at the same time; " << fixed(burst.calls.seconds, 2)
                << " s; peak RSS " << mb(burst.peak_rss_kb) << "; threads "
                << threads_text(peaks, burst.idle_after) << "; descriptors "
                << peaks.descriptors_before << " before, peak " << peaks.descriptors_peak << "\n";
      held.push_back(grouped(peak_held) + " at once, " + (clean ? "all once" : "NOT all once") +
                     ", " + fixed(burst.calls.seconds, 2) + " s");
      threads.push_back(threads_text(peaks, burst.idle_after));
      descriptors.push_back("peak " + grouped(peaks.descriptors_peak) + ", " + fixed(per_call, 2) +
                            " per call held");
    }
    bench.table.section(grouped(size) + " get_item calls in flight at once");
    bench.table.add("held at the stand-in together; answers", held);
    bench.table.add("threads during the burst; after it", threads);
    bench.table.add("open descriptors; added per call held at the stand-in", descriptors);
  }
  // The blank line is printed only when at least one size ran.
  if (!bench.options.in_flight.empty()) bench.out << "\n";
}

void tls_section(Bench& bench) {
  // Zero tls_calls skips the section, and tls_measured stays false.
  if (bench.options.tls_calls == 0) return;
  TlsResult tls = run_tls_comparison(bench.options.tls_calls);
  if (!bench.check("https comparison", tls.problem)) return;
  bench.out << "HTTPS, in-process client of this build, " << tls.calls
            << " sequential get_item calls each, no delay (median per call; CPU of the calling "
               "thread and the transfers' thread)\n"
            << "  http   CPU " << fixed(tls.http_cpu_us, 1) << " us, wall "
            << fixed(tls.http_wall_us, 1) << " us\n"
            << "  https  CPU " << fixed(tls.https_cpu_us, 1) << " us, wall "
            << fixed(tls.https_wall_us, 1) << " us (a full TLS handshake each)\n"
            << "  first https call CPU " << fixed(tls.https_first_cpu_us, 1)
            << " us; one parse of the built-in root bundle alone "
            << fixed(tls.bundle_parse_cpu_us, 1) << " us\n"
            << "  certificates parsed: " << tls.certificates_before << " before any https, "
            << tls.certificates_first_call << " during the first https call, "
            << tls.certificates_later << " during the " << tls.calls << " after it\n\n";
  // The targets are set only after a run without a problem.
  bench.targets.tls_measured = true;
  bench.targets.tls = tls;
}

}  // namespace tessary::bench
