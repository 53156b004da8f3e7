// A protocol ping behind get_item calls that the marketplace holds, with and without the
// server being able to start threads.

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "bench/load/answer_book.hpp"
#include "bench/load/burst_watch.hpp"
#include "bench/load/mcp_process.hpp"
#include "bench/load/phases.hpp"
#include "bench/load/proc_readings.hpp"
#include "bench/load/protocol.hpp"
#include "bench/load/stand_in.hpp"

namespace tessary::bench {

namespace {

constexpr uid_t kUnprivileged = 65534;
constexpr long long kPingId = 4;

// Waits until the thread count has stayed the same for a while (bounded); the last count.
std::size_t settled_threads(pid_t pid) {
  std::size_t last = thread_count(pid).value_or(0);
  auto steady_since = Clock::now();
  const auto limit = steady_since + std::chrono::seconds(5);
  while (Clock::now() < limit && Clock::now() - steady_since < std::chrono::milliseconds(200)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::size_t now = thread_count(pid).value_or(0);
    if (now != last) steady_since = Clock::now();
    last = now;
  }
  return last;
}

// Sets both RLIMIT_NPROC limits of `pid`, which runs as `user`. Without CAP_SYS_RESOURCE the
// kernel lets only a process of the same ids do that, so a child takes them on first. The
// failure, or empty.
std::string limit_tasks(pid_t pid, uid_t user, rlim_t limit) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t helper = ::fork();
  if (helper == 0) {
    // Only async-signal-safe calls from here on: the parent has other threads.
    const rlimit value{limit, limit};
    int failure[2] = {0, 0};
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
      failure[0] = 1;
      failure[1] = errno;
    } else if (::prlimit(pid, RLIMIT_NPROC, &value, nullptr) != 0) {
      failure[0] = 2;
      failure[1] = errno;
    }
    (void)!::write(report[1], failure, sizeof failure);
    ::_exit(0);
  }
  ::close(report[1]);
  if (helper < 0) {
    ::close(report[0]);
    return std::string("fork: ") + std::strerror(errno);
  }
  int failure[2] = {0, 0};
  const ssize_t n = ::read(report[0], failure, sizeof failure);
  ::close(report[0]);
  ::waitpid(helper, nullptr, 0);
  if (n != static_cast<ssize_t>(sizeof failure))
    return "the helper that sets the limit ended early";
  if (failure[0] == 1) return std::string("taking on user 65534: ") + std::strerror(failure[1]);
  if (failure[0] == 2) return std::string("prlimit RLIMIT_NPROC: ") + std::strerror(failure[1]);
  return {};
}

// Leaves the server the tasks its user has now and no more; the reason when it cannot.
std::string forbid_new_threads(pid_t pid, HeldCalls& run) {
  settled_threads(pid);
  const std::size_t tasks = tasks_of_user(kUnprivileged);
  if (tasks == 0) return "no task of user 65534 found in /proc";
  std::string failure = limit_tasks(pid, kUnprivileged, tasks);
  if (!failure.empty()) return failure;
  const auto limit = process_limit(pid);
  if (!limit || *limit != tasks) return "the limit did not show in /proc/<pid>/limits";
  run.thread_limit = *limit;
  return {};
}

}  // namespace

HeldCalls run_held_calls(const std::string& binary, const HeldPlan& plan) {
  HeldCalls run;
  run.calls = plan.calls;
  StandInOptions holding;
  holding.delay = std::chrono::milliseconds(0);
  holding.hold = plan.hold;
  holding.threads = plan.calls + 16;
  StandIn stand_in(holding);
  if (!stand_in.running()) {
    run.problem = "the stand-in did not start";
    return run;
  }
  std::optional<uid_t> user;
  if (plan.no_new_threads) {
    if (::geteuid() != 0) {
      run.skipped = "starting the server as user 65534 needs root";
      return run;
    }
    user = kUnprivileged;
  }
  McpProcess process(binary, server_environment(stand_in.base_url()), user);
  if (user && !process.started()) {
    run.skipped = process.start_error();
    return run;
  }
  run.problem = open_problem(process, binary, plan.patience);
  if (!run.problem.empty()) return run;
  // Loads what the first call needs and fills the scope cache, so that the ping waits for
  // nothing done once per process.
  const auto warm = ask(process, call_line(kWarmUpId, 0), plan.patience);
  if (!warm || answer_id(*warm) != kWarmUpId || !is_item_result(*warm, 0)) {
    run.problem = "the warm-up call failed";
    return run;
  }
  if (user) {
    run.skipped = forbid_new_threads(process.pid(), run);
    if (!run.skipped.empty()) return run;
  }

  std::string calls;
  for (std::size_t i = 0; i < plan.calls; ++i) {
    calls += call_line(kFirstCallId + static_cast<long long>(i), static_cast<long long>(i) + 1);
  }
  AnswerBook book(plan.calls, false);
  BurstWatch watch(process.pid(), false);
  const auto begin = Clock::now();
  process.send(calls);
  process.write_only(std::chrono::seconds(10));
  const auto ping_sent = Clock::now();
  run.input_seconds = std::chrono::duration<double>(ping_sent - begin).count();
  process.send(ping_line(kPingId));
  const auto ping_bound =
      ping_sent + std::max<Clock::duration>(5 * plan.hold, std::chrono::seconds(1));
  bool ping_seen = false;
  bool ping_good = false;
  while (!ping_seen || !book.complete()) {
    const auto patience = Clock::now() + plan.patience;
    const auto deadline =
        ping_seen || run.released_early ? patience : std::min(patience, ping_bound);
    const auto line = process.read_line(deadline);
    const auto now = Clock::now();
    if (!line) {
      if (!ping_seen && !run.released_early && now >= ping_bound && !process.output_closed()) {
        run.released_early = true;
        stand_in.release();
        continue;
      }
      book.note(process.output_closed() ? "the server closed its output"
                                        : "no answer within the patience limit");
      break;
    }
    const nlohmann::json answer = nlohmann::json::parse(*line, nullptr, false);
    if (answer_id(answer) == kPingId && !ping_seen) {
      ping_seen = true;
      ping_good = is_ping_result(answer);
      run.ping_ms = micros(now - ping_sent) / 1000.0;
      run.calls_before_ping = book.received();
      continue;
    }
    book.take(answer, *line);
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  run.peaks = watch.stop();
  run.tally = book.tally().tally;
  if (!ping_seen) run.problem = "the ping was never answered";
  if (ping_seen && !ping_good) run.problem = "the ping's answer was not its empty result";
  const std::string exit = exit_problem(process);
  if (run.problem.empty()) run.problem = exit;
  return run;
}

}  // namespace tessary::bench
