// The sections about the server's own runtime: protocol pings in bulk, a reader that stalls,
// and a ping behind calls that the marketplace holds.

#include <algorithm>
#include <ostream>

#include "bench/load/sections.hpp"

namespace tessary::bench {

namespace {

// Exactly once each. Pings are answered at once, so their answers should keep the order of
// the pings; a server may still answer in the order its tasks end, and the peer matches them
// by id, so a change of order is shown, not failed.
bool check_ordered(Bench& bench, const std::string& what, const OrderedTally& answers) {
  // Answers out of order are printed as a note. Only the tally decides the result.
  if (answers.out_of_order > 0) {
    bench.out << "note: " << what << ": " << grouped(answers.out_of_order)
              << " answers came before the answer to an earlier ping\n";
  }
  return bench.check(what, answers.tally);
}

// Order of precedence: skipped, then failed, then the ping time.
std::string held_ping_text(const HeldCalls& run, std::chrono::milliseconds hold) {
  if (!run.skipped.empty()) return "skipped";
  if (!run.problem.empty()) return "failed";
  const std::string before = ", " + grouped(run.calls_before_ping) + " call answers before it";
  if (run.released_early) {
    // The bound is five holds in seconds, at least 1 s. A 300 ms hold gives 1.5 s, and a 100 ms
    // hold gives 0.5, raised to 1.0 s.
    const double bound_s = std::max(5.0 * static_cast<double>(hold.count()) / 1000.0, 1.0);
    return "not within " + fixed(bound_s, 1) + " s" + before;
  }
  return fixed(run.ping_ms, 2) + " ms" + before;
}

std::string held_calls_text(const HeldCalls& run) {
  if (!run.skipped.empty() || !run.problem.empty()) return "-";
  // The tally is wrapped with zero out of order and order text is turned off, so only the
  // exactly-once result shows.
  return answers_text({run.tally, 0}, false) + " in " + fixed(run.seconds, 2) + " s (taken in " +
         fixed(run.input_seconds, 2) + " s)" + (run.released_early ? ", hold lifted then" : "");
}

}  // namespace

void pipelined_pings_section(Bench& bench) {
  const std::size_t pings = bench.options.pings;
  // Zero pings skips the section.
  if (pings == 0) return;
  std::vector<std::string> rate, cpu, threads, order;
  for (const Subject& subject : bench.subjects) {
    std::vector<double> rates, cpu_us;
    BurstPeaks peaks;
    std::vector<IdleCount> idle_after;
    std::size_t out_of_order = 0;
    bool all_clean = true;
    for (std::size_t r = 0; r < bench.options.runs; ++r) {
      const std::string what = subject.name + " pipelined pings, run " + std::to_string(r + 1);
      const PipelinedPings run =
          run_pipelined_pings(bench.setup(subject, bench.base_url), pings,
                              r == 0 ? bench.idle_points : std::vector<int>{});
      // The thread peak and the out-of-order total cover every run, failed runs included.
      peaks.threads_peak = std::max(peaks.threads_peak, run.peaks.threads_peak);
      if (r == 0) idle_after = run.idle_after;
      out_of_order += run.answers.out_of_order;
      const bool started = bench.check(what, run.problem);
      // check_ordered runs before the && test, so its note and any FAILED line print even when the
      // process had a problem.
      const bool clean = check_ordered(bench, what, run.answers) && started;
      all_clean = all_clean && clean;
      // Failed runs print no line and add nothing to the medians.
      if (!clean) continue;
      rates.push_back(run.answers_per_second());
      cpu_us.push_back(run.cpu_seconds * 1e6 / static_cast<double>(pings));
      bench.out << subject.name << ": " << grouped(pings)
                << " pings written in one go: " << fixed(rates.back(), 0) << " answers/s, "
                << fixed(cpu_us.back(), 1) << " us server CPU per ping, threads "
                << threads_text(run.peaks, run.idle_after) << "\n";
    }
    // "-" marks a subject with no clean run.
    rate.push_back(rates.empty() ? "-" : fixed(median(rates), 0));
    cpu.push_back(cpu_us.empty() ? "-" : fixed(median(cpu_us), 1) + " us");
    threads.push_back(threads_text(peaks, idle_after));
    std::string answers = all_clean ? "all once" : "FAILED";
    answers += out_of_order == 0 ? ", in order" : ", " + grouped(out_of_order) + " out of order";
    // The out-of-order count sums all runs, so with more than one run the cell says so.
    order.push_back(answers + (bench.options.runs > 1 ? " (all runs)" : ""));
  }
  bench.out << "\n";
  bench.table.section(grouped(pings) + " protocol pings written in one go while read (medians of " +
                      std::to_string(bench.options.runs) + " runs)");
  bench.table.add("answers/s", rate);
  bench.table.add("server CPU per ping", cpu);
  bench.table.add("threads during the pings; after them", threads);
  bench.table.add("answers", order);
}

void stalled_reader_section(Bench& bench) {
  const std::size_t pings = bench.options.stall_pings;
  // Zero stall_pings skips the section.
  if (pings == 0) return;
  std::vector<std::string> threads, memory, answers;
  for (const Subject& subject : bench.subjects) {
    const std::string what = subject.name + " stalled reader";
    const StalledReader run = run_stalled_reader(bench.setup(subject, bench.base_url), pings);
    const bool started = bench.check(what, run.problem);
    const bool clean = check_ordered(bench, what, run.answers) && started;
    bench.out << subject.name << ": " << grouped(pings) << " pings written while the output was "
              << "not read (" << (run.input_taken ? "all taken in " : "not all taken in ")
              << fixed(run.input_seconds, 2) << " s, read again after "
              << fixed(run.stalled_seconds, 2) << " s): threads " << grouped(run.threads_stalled)
              << " (" << run.threads_idle << " before), RSS " << mb(run.rss_stalled_kb) << " ("
              << mb(run.rss_idle_kb) << " before); after reading again "
              << answers_text(run.answers, true) << "\n";
    threads.push_back(grouped(run.threads_stalled) + " (" + std::to_string(run.threads_idle) +
                      " before)");
    memory.push_back(mb(run.rss_stalled_kb) + " (" + mb(run.rss_idle_kb) + " before)" +
                     (run.input_taken ? "" : ", input not all taken"));
    // A run that did not start or was not answered exactly once shows only FAILED in the table.
    answers.push_back(clean ? answers_text(run.answers, true) : "FAILED");
  }
  bench.out << "\n";
  bench.table.section("a reader that stops reading while " + grouped(pings) +
                      " pings are written, then reads again");
  bench.table.add("threads while stalled", threads);
  bench.table.add("RSS while stalled", memory);
  bench.table.add("answers after reading again", answers);
}

void held_calls_section(Bench& bench) {
  const Options& options = bench.options;
  if (options.held_calls == 0) return;
  const auto hold = std::chrono::milliseconds(options.hold_ms);
  // The first pass is ordinary. The second runs with no_new_threads set, and each pass gets its
  // own table section.
  for (const bool no_new_threads : {false, true}) {
    std::vector<std::string> ping, calls, threads, limit;
    for (const Subject& subject : bench.subjects) {
      const std::string what =
          subject.name + " ping behind held calls" + (no_new_threads ? ", no new thread" : "");
      const HeldCalls run = run_held_calls(
          subject.binary,
          {.calls = options.held_calls, .hold = hold, .no_new_threads = no_new_threads});
      // A skipped run prints its reason and is not checked, so it does not clear functional.
      if (!run.skipped.empty()) {
        bench.out << what << ": skipped, " << run.skipped << "\n";
      } else if (const bool ended = bench.check(what, run.problem);
                 bench.check(what, run.tally) && ended) {
        bench.out << what << ": ping answered after " << held_ping_text(run, hold) << "; calls "
                  << held_calls_text(run) << "; threads peak " << grouped(run.peaks.threads_peak)
                  << (no_new_threads ? "; RLIMIT_NPROC " + std::to_string(run.thread_limit) : "")
                  << "\n";
      }
      // Cells are pushed for every subject whatever happened, so the columns stay aligned.
      ping.push_back(held_ping_text(run, hold));
      calls.push_back(held_calls_text(run));
      threads.push_back(run.skipped.empty() ? "peak " + grouped(run.peaks.threads_peak) : "-");
      limit.push_back(run.skipped.empty() ? "RLIMIT_NPROC " + std::to_string(run.thread_limit) +
                                                " = tasks of " + "user 65534"
                                          : "skipped: " + run.skipped);
    }
    bench.table.section("one ping behind " + grouped(options.held_calls) + " get_item calls held " +
                        fixed(static_cast<double>(options.hold_ms) / 1000, 1) + " s each" +
                        (no_new_threads ? ", no new thread can be started" : ""));
    bench.table.add("ping answered after", ping);
    bench.table.add("the calls", calls);
    bench.table.add("threads", threads);
    // The limit row appears only in the no-new-thread pass.
    if (no_new_threads) bench.table.add("limit", limit);
  }
  bench.out << "\n";
}

}  // namespace tessary::bench
