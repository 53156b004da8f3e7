// The runtime as a host meets it: the binary over real pipes against a marketplace stand-in on
// 127.0.0.1, its threads and descriptors read from /proc. Every wait is bounded; nothing is timed.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/src/json/json.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scripted_server.hpp"

namespace tessary::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t kUnprivileged = 65534;  // RLIMIT_NPROC binds no task of root's
const std::string kSetpriv = "/usr/bin/setpriv";
const std::vector<std::string> kAsUnprivileged = {"--reuid=65534", "--regid=65534",
                                                  "--clear-groups", "--"};

const std::string kHandshake =
    R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"test","version":"1.0"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

// Every body the stand-in sends: a token answer granting the read tools, and an item.
const std::string kBody = R"({"scopes":["items:read"]})";
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(kBody.size()) + "\r\nConnection: close\r\n\r\n" + kBody;

std::string ping(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
}
std::string pong(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})";
}
std::string get_item(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"get_item","arguments":{"item_id":)" +
         std::to_string(id) + "}}}";
}
std::string item_answer(int id, const std::string& body = kBody) {
  std::string text;
  append_json_string(text, body);
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"result":{"content":[{"type":"text","text":)" + text + R"(}],"isError":false}})";
}

// A number from a "Name: value" file of /proc, or nullopt.
std::optional<unsigned long long> proc_number(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(name + ":")) continue;
    std::istringstream value(line.substr(name.size() + 1));
    unsigned long long number = 0;
    if (value >> number) return number;
  }
  return std::nullopt;
}
std::size_t threads_of(pid_t pid) {
  return proc_number("/proc/" + std::to_string(pid) + "/status", "Threads").value_or(0);
}
// Bytes the child has read so far, from any descriptor.
unsigned long long bytes_read_by(pid_t pid) {
  return proc_number("/proc/" + std::to_string(pid) + "/io", "rchar").value_or(0);
}
std::size_t descriptors_of(pid_t pid) {
  std::size_t count = 0;
  if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}
// Whether `pid` holds `path` open.
bool holds_open(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  bool found = false;
  if (DIR* dir = ::opendir(fds.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink((fds + entry->d_name).c_str(), target, sizeof target);
      found = found || (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path);
    }
    ::closedir(dir);
  }
  return found;
}
// The threads of every process whose real user is `uid`: what RLIMIT_NPROC counts.
std::size_t tasks_of_user(uid_t uid) {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string status = std::string("/proc/") + entry->d_name + "/status";
    if (proc_number(status, "Uid") != uid) continue;
    count += proc_number(status, "Threads").value_or(0);
  }
  ::closedir(dir);
  return count;
}

// Polls `done` until it holds or the bound has passed; whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = kProcessWait) {
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The binary past its handshake, against `base_url`, as this user or as 65534.
class Server {
 public:
  explicit Server(const std::string& base_url, bool unprivileged = false) {
    ProcessOptions options;
    options.env = {{"TESSARY_BASE_URL", base_url}, {"TESSARY_AGENT_TOKEN", "agent-token"}};
    std::string path = server_binary();
    if (unprivileged) {
      options.args = kAsUnprivileged;
      options.args.push_back(path);
      path = kSetpriv;
    }
    process_ = Process::start(path, std::move(options));
    if (process_ == nullptr) return;
    EXPECT_TRUE(process_->write(kHandshake));
    const auto init = process_->read_line();
    started_ = init && init->starts_with(R"({"jsonrpc":"2.0","id":"init","result":)");
    // Every thread of the design is started before the handshake is answered.
    settled_threads_ = threads_of(process_->pid());
  }

  bool started() const { return started_; }
  Process& process() { return *process_; }
  pid_t pid() const { return process_->pid(); }
  // The threads once the handshake was answered: the main thread, the workers, the writer.
  std::size_t settled_threads() const { return settled_threads_; }

  // Reads `count` lines, keeping the highest thread count seen meanwhile in `peak`.
  std::vector<std::string> read_lines(std::size_t count, std::size_t* peak = nullptr) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
      if (peak != nullptr && i % 100 == 0) *peak = std::max(*peak, threads_of(pid()));
      auto line = process_->read_line();
      if (!line) break;
      lines.push_back(std::move(*line));
    }
    return lines;
  }

  // The input ends; the server ends with status 0 and nothing on stderr.
  void finish() {
    process_->close_stdin();
    EXPECT_EQ(process_->wait(), exited_with(0));
    EXPECT_EQ(process_->stderr_text(), "");
  }

 private:
  std::unique_ptr<Process> process_;
  bool started_ = false;
  std::size_t settled_threads_ = 0;
};

// Whether the thread count falls back to the settled one (bounded wait).
bool back_to_settled(Server& server) {
  return eventually([&] { return threads_of(server.pid()) <= server.settled_threads(); });
}

// Each line of `lines` is one of `expected`, and each of those comes exactly once.
void expect_each_once(const std::vector<std::string>& lines,
                      const std::set<std::string>& expected) {
  std::map<std::string, int> seen;
  for (const std::string& line : lines) {
    EXPECT_TRUE(expected.contains(line)) << line;
    EXPECT_EQ(++seen[line], 1) << "twice: " << line;
  }
  EXPECT_EQ(seen.size(), expected.size());
}

TEST(RuntimeThreads, AreStartedUpFrontAndFixed) {
  ScriptedServer market(kReply);
  Server server(market.base_url());
  ASSERT_TRUE(server.started());
  // The main thread, a worker per processor, the writer (and a sanitizer's own thread).
  const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_GE(server.settled_threads(), workers + 2);
  EXPECT_LE(server.settled_threads(), workers + 3);
  server.finish();
}

TEST(RuntimeThreads, StayAtTheWorkersThroughABurstOfPings) {
  ScriptedServer market(kReply);
  Server server(market.base_url());
  ASSERT_TRUE(server.started());
  constexpr int kPings = 10'000;
  std::string burst;
  std::set<std::string> expected;
  for (int id = 0; id < kPings; ++id) {
    burst += ping(id) + "\n";
    expected.insert(pong(id));
  }
  ASSERT_TRUE(server.process().write(burst));
  std::size_t peak = 0;
  const auto lines = server.read_lines(kPings, &peak);
  expect_each_once(lines, expected);
  EXPECT_LE(peak, server.settled_threads());
  EXPECT_TRUE(back_to_settled(server));
  server.finish();
}

TEST(RuntimeThreads, StayAtTheWorkersThroughABurstOfMixedRequests) {
  ScriptedServer market(kReply);
  Server server(market.base_url());
  ASSERT_TRUE(server.started());
  constexpr int kRequests = 3'000;
  std::string burst;
  std::set<std::string> expected;
  for (int id = 0; id < kRequests; ++id) {
    // Pings answered on the reading thread between calls answered by the workers.
    const bool is_call = id % 3 != 0;
    burst += (is_call ? get_item(id) : ping(id)) + "\n";
    expected.insert(is_call ? item_answer(id) : pong(id));
  }
  ASSERT_TRUE(server.process().write(burst));
  std::size_t peak = 0;
  const auto lines = server.read_lines(kRequests, &peak);
  expect_each_once(lines, expected);
  EXPECT_LE(peak, server.settled_threads());
  EXPECT_TRUE(back_to_settled(server));
  server.finish();
  EXPECT_EQ(server.process().pending_stdout(), "");
}

TEST(RuntimeThreads, LargeAnswersStartAtMostThePoolsThreadsWhichEndAfterIdling) {
  // Each answer is large enough to be handled on the blocking pool; its keys come back sorted.
  const std::string body =
      R"({"pad":")" + std::string(1 << 20, 'x') + R"(","scopes":["items:read"]})";
  ScriptedServer market("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  Server server(market.base_url());
  ASSERT_TRUE(server.started());
  constexpr int kCalls = 64;
  std::string burst;
  std::set<std::string> expected;
  for (int id = 1; id <= kCalls; ++id) {
    burst += get_item(id) + "\n";
    expected.insert(item_answer(id, body));
  }
  ASSERT_TRUE(server.process().write(burst));
  std::size_t peak = 0;
  std::vector<std::string> lines;
  for (int i = 0; i < kCalls; ++i) {
    peak = std::max(peak, threads_of(server.pid()));
    auto line = server.process().read_line();
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  expect_each_once(lines, expected);
  EXPECT_LE(peak, server.settled_threads() + 4);
  EXPECT_TRUE(back_to_settled(server));
  server.finish();
}

TEST(RuntimeOutput, AStalledReaderHoldsNoThreadsAndLosesNothing) {
  ScriptedServer market(kReply);
  Server server(market.base_url());
  ASSERT_TRUE(server.started());
  constexpr int kPings = 20'000;
  std::string burst;
  for (int id = 0; id < kPings; ++id) burst += ping(id) + "\n";
  server.process().hold_stdout(true);
  const unsigned long long before = bytes_read_by(server.pid());
  ASSERT_TRUE(server.process().write(burst));
  // Every ping has been read and answered while nothing of the output is taken.
  ASSERT_TRUE(eventually([&] { return bytes_read_by(server.pid()) - before >= burst.size(); }));
  EXPECT_EQ(threads_of(server.pid()), server.settled_threads());
  server.process().hold_stdout(false);
  const auto lines = server.read_lines(kPings);
  ASSERT_EQ(lines.size(), std::size_t{kPings});
  // Answered on the reading thread, in the order asked.
  for (int id = 0; id < kPings; ++id) ASSERT_EQ(lines[id], pong(id)) << id;
  server.finish();
}

// A file of `size` bytes that occupies no disk: reading it costs the copying alone.
class SparseFile {
 public:
  explicit SparseFile(std::uint64_t size)
      : path_((std::filesystem::temp_directory_path() /
               ("tessary-sparse-" + std::to_string(::getpid()) + ".bin"))
                  .string()) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ok_ = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (fd >= 0) ::close(fd);
  }
  ~SparseFile() { ::unlink(path_.c_str()); }
  SparseFile(const SparseFile&) = delete;
  SparseFile& operator=(const SparseFile&) = delete;
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

TEST(RuntimeBlockingSteps, CallsBesideAnUploadBeingReadAreAnsweredWhileItIsRead) {
  const std::string body = R"({"scopes":["items:publish","items:read"]})";
  ScriptedServer market("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  Server server(market.base_url());
  ASSERT_TRUE(server.started());
  // Reading four gigabytes takes seconds; a call to the stand-in takes milliseconds.
  SparseFile image(std::uint64_t{4} << 30);
  ASSERT_TRUE(image.ok());
  ASSERT_TRUE(server.process().write(get_item(1) + "\n"));  // the scopes are cached from here
  ASSERT_EQ(server.process().read_line(), item_answer(1, body));

  ASSERT_TRUE(server.process().write(
      R"({"jsonrpc":"2.0","id":100,"method":"tools/call","params":{"name":"upload_image","arguments":{"paths":[")" +
      image.path() + "\"]}}}\n"));
  ASSERT_TRUE(eventually([&] { return holds_open(server.pid(), image.path()); }));
  // The upload is the only live task, so these are placed on its worker.
  std::set<std::string> expected;
  std::string calls;
  for (int id = 2; id <= 4; ++id) {
    calls += get_item(id) + "\n";
    expected.insert(item_answer(id, body));
  }
  ASSERT_TRUE(server.process().write(calls));
  expect_each_once(server.read_lines(3), expected);
  EXPECT_TRUE(holds_open(server.pid(), image.path())) << "the calls waited for the read to end";
  server.process().close_stdin();
  EXPECT_EQ(server.process().wait(), exited_with(0));
}

// Leaves `pid` (running as 65534) the tasks that its user has now and no more: it can start no
// thread. A helper of the same user sets the limit, as the kernel asks without CAP_SYS_RESOURCE.
void forbid_new_threads(pid_t pid) {
  const std::size_t tasks = tasks_of_user(kUnprivileged);
  ASSERT_GT(tasks, 0u);
  ProcessOptions options;
  options.args = kAsUnprivileged;
  options.args.insert(options.args.end(),
                      {"/usr/bin/prlimit", "--pid=" + std::to_string(pid),
                       "--nproc=" + std::to_string(tasks) + ":" + std::to_string(tasks)});
  auto helper = Process::start(kSetpriv, options);
  ASSERT_TRUE(helper);
  ASSERT_EQ(helper->wait(), exited_with(0)) << helper->stderr_text();
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max processes")) {
  }
  std::istringstream fields(line.substr(std::string("Max processes").size()));
  std::size_t soft = 0;
  ASSERT_TRUE(fields >> soft) << line;
  ASSERT_EQ(soft, tasks);
}

TEST(RuntimeUnderThreadLimit, PingIsAnsweredBeforeHeldCallsAndEveryCallAfter) {
  ScriptedServer market(kReply, /*held=*/true);
  Server server(market.base_url(), /*unprivileged=*/true);
  ASSERT_TRUE(server.started());
  forbid_new_threads(server.pid());
  const std::size_t descriptors = descriptors_of(server.pid());

  constexpr int kCalls = 2'000;
  std::string burst;
  std::set<std::string> expected;
  for (int id = 1; id <= kCalls; ++id) {
    burst += get_item(id) + "\n";
    expected.insert(item_answer(id));
  }
  ASSERT_TRUE(server.process().write(burst));
  // Every call holds its first request at the stand-in: all are in flight at once.
  ASSERT_TRUE(market.wait_for_requests(kCalls, kProcessWait));
  EXPECT_LE(descriptors_of(server.pid()), descriptors + 2 * kCalls);
  ASSERT_TRUE(server.process().write(ping(0) + "\n"));
  EXPECT_EQ(server.process().read_line(), pong(0));

  market.release();
  expect_each_once(server.read_lines(kCalls), expected);
  EXPECT_EQ(threads_of(server.pid()), server.settled_threads());
  server.finish();
}

}  // namespace
}  // namespace tessary::testing
