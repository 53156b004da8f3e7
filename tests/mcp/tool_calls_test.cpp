// Tool calls in flight against a real marketplace stand-in: answers written as each call ends,
// whatever the order, over the connection in process; and input ending while a call runs,
// which only the binary's exit shows.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "tests/support/connection_under_test.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/marketplace.hpp"
#include "tests/support/mcp_session.hpp"
#include "tests/support/request_gate.hpp"

namespace tessary::testing {
namespace {

// ----- calls in flight -------------------------------------------------------------------

// A marketplace whose item answers wait behind a gate; scopes come at once.
struct HeldMarketplace {
  Gate gate;
  LocalServer server{[this](const httplib::Request& req, httplib::Response& res) {
    if (req.target == kTokenPath) {
      return res.set_content(R"({"scopes":["items:read"]})", "application/json");
    }
    gate.pass();
    res.set_content(R"({"held":true})", "application/json");
  }};
  ~HeldMarketplace() { gate.open(); }
};

TEST(InFlight, SlowCallIsAnsweredAfterALaterPing) {
  HeldMarketplace market;
  ConnectionUnderTest session(market.server.base_url(), "agent-token");
  session.handshake();
  ASSERT_TRUE(session.send(call_line(2, "get_item", R"({"item_id":5})")));
  ASSERT_TRUE(await_requests(market.server, 2));
  EXPECT_EQ(session.ask(request_line(3, "ping")), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  market.gate.open();
  EXPECT_EQ(session.read(), call_answer(2, R"({"held":true})"));
  session.finish();
}

TEST(InFlight, CancelledCallIsStillAnswered) {
  HeldMarketplace market;
  ConnectionUnderTest session(market.server.base_url(), "agent-token");
  session.handshake();
  ASSERT_TRUE(session.send(call_line(2, "get_item", R"({"item_id":5})")));
  ASSERT_TRUE(await_requests(market.server, 2));
  ASSERT_TRUE(session.send(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})"));
  market.gate.open();
  EXPECT_EQ(session.read(), call_answer(2, R"({"held":true})"));
  session.finish();
}

TEST(InFlight, InputEndingWhileACallRunsExitsWithoutItsAnswer) {
  HeldMarketplace market;
  McpSession session(marketplace_options(market.server.base_url(), "agent-token"));
  ASSERT_TRUE(session.send(call_line(2, "get_item", R"({"item_id":5})")));
  ASSERT_TRUE(await_requests(market.server, 2));
  session.process().close_stdin();
  // The running call holds up the exit until its request times out, but is never answered.
  EXPECT_EQ(session.process().wait(), exited_with(0));
  market.gate.open();
  EXPECT_EQ(session.process().pending_stdout(), "");
  EXPECT_EQ(session.process().stderr_text(), "");
}

TEST(InFlight, TwoHundredConcurrentCallsEachAnsweredOnceWithTheirIds) {
  constexpr int kCalls = 200;
  std::mutex mutex;
  std::condition_variable all_in;
  int waiting = 0;
  LocalServer server(kCalls + 16, [&](const httplib::Request& req, httplib::Response& res) {
    if (req.target == kTokenPath) {
      return res.set_content(R"({"scopes":["items:read"]})", "application/json");
    }
    if (req.target != "/v1/items/0") {
      // Every call waits until all of them are in flight, then answers.
      std::unique_lock lock(mutex);
      ++waiting;
      all_in.notify_all();
      all_in.wait_for(lock, kProcessWait, [&] { return waiting >= kCalls; });
    }
    res.set_content(R"({"path":")" + req.target + R"("})", "application/json");
  });
  ConnectionUnderTest session(server.base_url(), "agent-token");
  session.handshake();
  // Fill the scope cache first, so that the burst is all item requests.
  ASSERT_EQ(session.ask(call_line(1000, "get_item", R"({"item_id":0})")),
            call_answer(1000, R"({"path":"/v1/items/0"})"));
  std::string burst;
  for (int id = 1; id <= kCalls; ++id) {
    burst += call_line(id, "get_item", R"({"item_id":)" + std::to_string(id) + "}") + "\n";
  }
  ASSERT_TRUE(session.write(burst));
  std::set<std::string> expected, answered;
  for (int id = 1; id <= kCalls; ++id) {
    expected.insert(call_answer(id, R"({"path":"/v1/items/)" + std::to_string(id) + R"("})"));
  }
  for (int i = 0; i < kCalls; ++i) {
    const auto line = session.read();
    ASSERT_TRUE(line) << "answers so far: " << answered.size();
    EXPECT_TRUE(expected.contains(*line)) << *line;
    EXPECT_TRUE(answered.insert(*line).second) << "twice: " << *line;
  }
  EXPECT_EQ(answered, expected);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(waiting, kCalls);
  }
  session.finish();
  EXPECT_EQ(session.pending_output(), "");
}

}  // namespace
}  // namespace tessary::testing
