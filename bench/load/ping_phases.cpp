// Protocol pings in bulk: written in one go while the answers are read, and written to a
// server whose output nobody reads for a while.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "bench/load/answer_book.hpp"
#include "bench/load/burst_watch.hpp"
#include "bench/load/mcp_process.hpp"
#include "bench/load/phases.hpp"
#include "bench/load/protocol.hpp"

namespace tessary::bench {

namespace {

// How long the input may take no byte before the server counts as no longer reading it: a
// server that starts a thread per request takes its input slowly once it has thousands.
constexpr auto kInputQuiet = std::chrono::seconds(5);
// A stalled server has settled when its threads and memory stay put this long ...
constexpr auto kSettled = std::chrono::milliseconds(300);
// ... and is read from again this long after its input was written at the latest.
constexpr auto kSettleLimit = std::chrono::seconds(10);

std::string ping_lines(std::size_t count) {
  std::string lines;
  lines.reserve(count * 48);
  for (std::size_t i = 0; i < count; ++i)
    lines += ping_line(kFirstCallId + static_cast<long long>(i));
  return lines;
}

// Reads until every ping has its answer, or none comes in time.
OrderedTally read_ping_answers(McpProcess& process, std::size_t count, Clock::duration patience) {
  AnswerBook book(count, true);
  while (!book.complete()) {
    const auto line = process.read_line(Clock::now() + patience);
    if (!line) {
      book.note(process.output_closed() ? "the server closed its output"
                                        : "no answer within the patience limit");
      break;
    }
    book.take(nlohmann::json::parse(*line, nullptr, false), *line);
  }
  return book.tally();
}

}  // namespace

PipelinedPings run_pipelined_pings(const ServerSetup& setup, std::size_t pings,
                                   const std::vector<int>& idle_points) {
  PipelinedPings run;
  McpProcess process(setup.binary, server_environment(setup.base_url));
  run.problem = open_problem(process, setup.binary, setup.patience);
  if (!run.problem.empty()) return run;
  const std::string lines = ping_lines(pings);
  const auto before = process.reading();
  BurstWatch watch(process.pid(), false);
  const auto begin = Clock::now();
  process.send(lines);
  run.answers = read_ping_answers(process, pings, setup.patience);
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  run.peaks = watch.stop();
  const auto after = process.reading();
  if (!before || !after) {
    run.problem = "no /proc reading around the pings";
    return run;
  }
  run.cpu_seconds = after->cpu_seconds - before->cpu_seconds;
  run.idle_after = watch_idle(process.pid(), idle_points);
  run.problem = exit_problem(process);
  return run;
}

StalledReader run_stalled_reader(const ServerSetup& setup, std::size_t pings) {
  StalledReader run;
  McpProcess process(setup.binary, server_environment(setup.base_url));
  ProcessReading idle;
  run.problem = open_problem(process, setup.binary, setup.patience, &idle);
  if (!run.problem.empty()) return run;
  run.threads_idle = idle.threads;
  run.rss_idle_kb = idle.rss_kb;

  const auto begin = Clock::now();
  BurstWatch watch(process.pid(), false);
  process.send(ping_lines(pings));
  run.input_taken = process.write_only(kInputQuiet);
  run.input_seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  // Waits until the server has done all it will do without a reader.
  ProcessReading last = idle;
  auto steady_since = Clock::now();
  const auto settle_limit = steady_since + kSettleLimit;
  while (Clock::now() < settle_limit && Clock::now() - steady_since < kSettled) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto now = process.reading();
    if (!now) break;
    if (now->threads != last.threads || now->rss_kb != last.rss_kb) steady_since = Clock::now();
    last = *now;
  }
  run.rss_stalled_kb = last.rss_kb;
  run.threads_stalled = watch.stop().threads_peak;
  run.stalled_seconds = std::chrono::duration<double>(Clock::now() - begin).count();

  run.answers = read_ping_answers(process, pings, setup.patience);
  run.problem = exit_problem(process);
  return run;
}

}  // namespace tessary::bench
