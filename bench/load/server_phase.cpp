/*
 * Runs a server binary as a child process and measures it: time to the initialize answer, bare
 * starts of another program for scale, and a window of calls or pings with latency, CPU, RSS and
 * thread peaks. call_window is the core loop. It keeps up to window requests unanswered, sends new
 * ones as one batch, reads one answer line at a time, and lets AnswerBook match each answer to its
 * slot. run_server_calls opens the process and can warm up first. It brackets the calls with /proc
 * readings and a BurstWatch, then can repeat the window with pings. median and summarize reduce
 * the samples.
 */
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "bench/load/answer_book.hpp"
#include "bench/load/burst_watch.hpp"
#include "bench/load/mcp_process.hpp"
#include "bench/load/phases.hpp"
#include "bench/load/protocol.hpp"

namespace tessary::bench {

namespace {

ThroughputRun call_window(McpProcess& process, std::size_t calls, std::size_t window,
                          Clock::duration patience, bool pings) {
  ThroughputRun run;
  AnswerBook book(calls, pings);
  std::vector<Clock::time_point> sent_at(calls);
  run.latencies_us.reserve(calls);
  // A window of 0 is treated as 1, so at least one request is always outstanding.
  const std::size_t in_flight = std::max<std::size_t>(window, 1);

  const auto begin = Clock::now();
  std::size_t next = 0;
  for (;;) {
    std::string batch;
    // next − received is the number outstanding. With window 100, request 100 goes out only after
    // the first answer has arrived.
    while (next < calls && next - book.received() < in_flight) {
      sent_at[next] = Clock::now();
      // Ids are kFirstCallId plus the slot index, so AnswerBook can map each answer back to its
      // slot.
      const long long id = kFirstCallId + static_cast<long long>(next);
      batch += pings ? ping_line(id) : call_line(id, static_cast<long long>(next) + 1);
      ++next;
    }
    // The book learns the sent count before complete() is asked, so completion counts every
    // request sent so far.
    book.set_sent(next);
    if (!batch.empty()) process.send(batch);
    if (book.complete()) break;
    // Each read waits at most patience. A timeout or closed output records a note and ends the
    // window.
    const auto line = process.read_line(Clock::now() + patience);
    if (!line) {
      book.note(process.output_closed() ? "the server closed its output"
                                        : "no answer within the patience limit");
      break;
    }
    const auto now = Clock::now();
    // Parsing without exceptions lets malformed lines reach take as a discarded value. Latency is
    // recorded only when take returns a slot.
    const auto slot = book.take(nlohmann::json::parse(*line, nullptr, false), *line);
    if (slot) run.latencies_us.push_back(micros(now - sent_at[*slot]));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  run.tally = book.tally().tally;
  return run;
}

}  // namespace

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // With an even count the two middle values are averaged: {1, 2, 3, 4} gives 2.5.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

LatencySummary summarize(std::vector<double> latencies_us) {
  if (latencies_us.empty()) return {};
  std::sort(latencies_us.begin(), latencies_us.end());
  // Nearest rank: the smallest value with at least that share of the calls at or below it.
  auto rank = [&latencies_us](double share) {
    const auto n = static_cast<double>(latencies_us.size());
    // For 200 values at 0.99, ceil(198) − 1 gives index 197. For 3 values at 0.50, ceil(1.5) − 1
    // gives index 1.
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
      result.problem = "could not start " + setup.binary + ": " + process.start_error();
      return result;
    }
    const auto answer = ask(process, kInitialize, setup.patience);
    const auto answered = Clock::now();
    if (!answer || answer_id(*answer) != 1 || !answer->contains("result")) {
      result.problem = "no initialize answer on start " + std::to_string(i + 1);
      return result;
    }
    // The start-up time runs from the process start to the moment its initialize answer was read.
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
    // The time runs from the start until finish returns, which covers the program's exit.
    times_ms.push_back(micros(Clock::now() - process.start_time()) / 1000.0);
  }
  return times_ms;
}

ServerRun run_server_calls(const ServerSetup& setup, const CallPlan& plan) {
  ServerRun run;
  McpProcess process(setup.binary, server_environment(setup.base_url));
  ProcessReading idle;
  run.problem = open_problem(process, setup.binary, setup.patience, &idle);
  if (!run.problem.empty()) return run;
  run.idle_rss_kb = idle.rss_kb;
  run.idle_anon_kb = idle.anon_kb;
  run.idle_file_kb = idle.file_kb;
  if (plan.warm_up) {
    const auto answer = ask(process, call_line(kWarmUpId, 0), setup.patience);
    if (!answer || answer_id(*answer) != kWarmUpId || !is_item_result(*answer, 0)) {
      run.problem = "the warm-up call failed";
      return run;
    }
  }
  // CPU comes from the difference of the readings before and after. The peak RSS is read after the
  // calls.
  const auto before = process.reading();
  BurstWatch watch(process.pid(), plan.descriptors);
  run.calls = call_window(process, plan.calls, plan.window, setup.patience, false);
  run.peaks = watch.stop();
  const auto after = process.reading();
  if (before && after) {
    run.cpu_seconds = after->cpu_seconds - before->cpu_seconds;
    run.peak_rss_kb = after->peak_kb;
  } else {
    run.problem = "no /proc reading after the calls";
  }
  // Idle counts are taken only when the calls went without a problem.
  if (run.problem.empty()) run.idle_after = watch_idle(process.pid(), plan.idle_points);
  if (plan.pings && run.problem.empty()) {
    // The same window of requests that never leave the process: the protocol side's share.
    const auto start = process.reading();
    run.pings = call_window(process, plan.calls, plan.window, setup.patience, true);
    const auto last = process.reading();
    if (start && last) run.ping_cpu_seconds = last->cpu_seconds - start->cpu_seconds;
  }
  // The exit check always runs, but its result only fills an empty problem, so an earlier problem
  // is kept.
  const std::string exit = exit_problem(process);
  if (run.problem.empty()) run.problem = exit;
  return run;
}

}  // namespace tessary::bench
