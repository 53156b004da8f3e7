// The threads that host-name lookups cost, under real DNS behaviour: the binary over real pipes
// in a network namespace of its own (tessary_in_namespace), whose only name server is a
// stand-in on 127.0.0.1. The marketplace stand-in there answers under the name api.test and
// redirects each call to a name that the name server answers with NXDOMAIN, never or late.
// Linux only (namespaces, /proc); as root only.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/src/http/resolver.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/mcp_lines.hpp"
#include "tests/support/process.hpp"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kNotIsolated = 77;  // tessary_in_namespace could not make the namespace
constexpr int kMarketPort = 8080;
const std::string kScopes = R"({"scopes":["items:read"]})";
const std::string kPlatformError =
    R"({"error":"SERVER_ERROR","message":"Platform error. Please retry later"})";
// A call that waits for a name that never resolves ends at its 10 s deadline; a sanitizer build
// under load answers a few thousand of them some seconds later.
constexpr auto kBurstWait = 60s;

std::size_t threads_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// The highest thread count of a process, sampled every millisecond while it lives.
class ThreadPeak {
 public:
  explicit ThreadPeak(pid_t pid)
      : thread_([this, pid] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), threads_of(pid));
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~ThreadPeak() { stop(); }
  ThreadPeak(const ThreadPeak&) = delete;
  ThreadPeak& operator=(const ThreadPeak&) = delete;

  std::size_t stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

struct DnsCase {
  const char* name;
  const char* dns;       // the name server's mode for every name but api.test
  const char* redirect;  // where each call is sent on; "{id}" stands for its number
  int calls;
};

void PrintTo(const DnsCase& row, std::ostream* os) {
  *os << row.name;
}

class DnsNamespaceThreads : public ::testing::TestWithParam<DnsCase> {};

TEST_P(DnsNamespaceThreads, StayBoundedAndEveryCallIsAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  const DnsCase& row = GetParam();
  ProcessOptions options;
  options.args = {row.dns, std::to_string(kMarketPort), row.redirect, "--", server_binary()};
  options.env = {{"TESSARY_BASE_URL", "http://api.test:" + std::to_string(kMarketPort) + "/api"},
                 {"TESSARY_AGENT_TOKEN", "agent-token"},
                 {"HTTP_PROXY", ""},
                 {"http_proxy", ""},
                 {"ALL_PROXY", ""},
                 {"all_proxy", ""}};
  auto server = Process::start(TESSARY_IN_NAMESPACE_PATH, std::move(options));
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(server->write(kHandshake));
  const auto init = server->read_line();
  if (!init) {
    const ExitStatus status = server->wait();
    if (status == exited_with(kNotIsolated)) {
      GTEST_SKIP() << "no network namespace here: " << server->stderr_text();
    }
    FAIL() << "no initialize answer; " << status << ": " << server->stderr_text();
  }
  ASSERT_EQ(*init, init_response());
  // The main thread, the workers, the writer: all there once the handshake is answered.
  const std::size_t settled = threads_of(server->pid());
  ASSERT_GT(settled, 0u);

  ThreadPeak peak(server->pid());
  std::string burst;
  for (int id = 1; id <= row.calls; ++id) {
    burst += call_line(id, "get_item", R"({"item_id":)" + std::to_string(id) + "}") + "\n";
  }
  ASSERT_TRUE(server->write(burst));
  std::map<std::string, int> answers;
  for (int i = 0; i < row.calls; ++i) {
    const auto line = server->read_line(kBurstWait);
    ASSERT_TRUE(line) << "answers: " << i << " of " << row.calls;
    ++answers[*line];
  }
  // A name that resolves still serves a call, once the burst is over.
  ASSERT_TRUE(server->write(call_line(0, "get_item", R"({"item_id":0})") + "\n"));
  EXPECT_EQ(server->read_line(kBurstWait), call_answer(0, kScopes));
  const std::size_t most = peak.stop();
  RecordProperty("settled_threads", std::to_string(settled));
  RecordProperty("peak_threads", std::to_string(most));

  for (int id = 1; id <= row.calls; ++id) {
    EXPECT_EQ(answers[call_answer(id, kPlatformError)], 1) << "call " << id;
  }
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(row.calls));
  EXPECT_LE(most, settled + http::Resolver::kThreads) << "settled at " << settled;
  server->close_stdin();
  EXPECT_EQ(server->wait(), exited_with(0));
  EXPECT_EQ(server->stderr_text(), "");
}

const DnsCase kDnsCases[] = {
    {"NxDomain", "nxdomain", "nx.test", 3000},
    {"NoAnswer", "silent", "nx.test", 3000},
    {"DistinctNames", "nxdomain", "n{id}.nx.test", 2000},
    {"SlowDistinctNames", "slow", "n{id}.nx.test", 2000},
};

INSTANTIATE_TEST_SUITE_P(Dns, DnsNamespaceThreads, ::testing::ValuesIn(kDnsCases),
                         case_name<DnsCase>);

}  // namespace
}  // namespace tessary::testing
