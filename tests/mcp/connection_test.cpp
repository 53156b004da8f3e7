// The connection over real pipes in process: what a client sees on the stream, from the
// handshake through the service, without the process around it.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "tests/support/cases.hpp"
#include "tests/support/connection_under_test.hpp"

namespace tessary::testing {
namespace {

// Protocol version of the handshake answer.

struct VersionRow {
  std::string_view name;
  std::string_view requested;
  std::string_view answered;
};
// Only the row name is printed, so failure messages name the case rather than its raw bytes.
void PrintTo(const VersionRow& row, std::ostream* os) {
  *os << row.name;
}

class ProtocolVersion : public ::testing::TestWithParam<VersionRow> {};

// Initialize and initialized go in one write and input then ends; the only output must be the
// single handshake answer line.
TEST_P(ProtocolVersion, IsChosenByteWise) {
  ConnectionUnderTest connection;
  ASSERT_TRUE(connection.write(init_request(GetParam().requested) + "\n" + kInitialized + "\n"));
  EXPECT_EQ(connection.end_input(), std::nullopt);
  EXPECT_EQ(connection.pending_output(), init_response(GetParam().answered) + "\n");
}

// Byte order against 2025-03-26: a request that sorts lower comes back unchanged (including
// "2025-03" and the empty string), while "2025-03-26x", "draft" and the non-ASCII bytes all sort
// higher and get 2025-03-26.
const VersionRow kVersions[] = {
    {"Older", "2024-11-05", "2024-11-05"},
    {"Same", "2025-03-26", "2025-03-26"},
    {"Newer", "2025-06-18", "2025-03-26"},
    {"MuchLater", "2099-01-01", "2025-03-26"},
    {"Empty", "", ""},
    {"ProperPrefix", "2025-03", "2025-03"},
    {"LongerWithSamePrefix", "2025-03-26x", "2025-03-26"},
    {"NotADate", "draft", "2025-03-26"},
    {"NonAscii", "\xc3\xa9t\xc3\xa9", "2025-03-26"},
};
INSTANTIATE_TEST_SUITE_P(Handshake, ProtocolVersion, ::testing::ValuesIn(kVersions),
                         case_name<VersionRow>);

// Lines that get no answer: each is followed by a ping, whose answer must come next.

struct SilentRow {
  std::string_view name;
  // Held as a std::string so that the kInitialized row can be stored alongside the literals.
  std::string line;
};
void PrintTo(const SilentRow& row, std::ostream* os) {
  *os << row.name;
}

class NoAnswer : public ::testing::TestWithParam<SilentRow> {};

// The ping sent after the silent line must be the next one answered, which shows the silent line
// wrote nothing and the service kept running; after finish, no output may remain.
TEST_P(NoAnswer, ServiceGoesOn) {
  ConnectionUnderTest connection;
  connection.handshake();
  ASSERT_TRUE(connection.send(GetParam().line));
  ASSERT_TRUE(connection.send(ping("99")));
  EXPECT_EQ(connection.read(), pong("99"));
  connection.finish();
  EXPECT_EQ(connection.pending_output(), "");
}

// Ids that are not usable request ids, notifications, responses from the client, and lines lacking
// "jsonrpc" all get no answer.
const SilentRow kSilent[] = {
    {"FractionalId", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})"},
    {"IdAboveInt64", R"({"jsonrpc":"2.0","id":9223372036854775808,"method":"ping"})"},
    {"NullId", R"({"jsonrpc":"2.0","id":null,"method":"ping"})"},
    {"BooleanId", R"({"jsonrpc":"2.0","id":false,"method":"ping"})"},
    {"UnknownNotification", R"({"jsonrpc":"2.0","method":"vendor/notice","params":[1]})"},
    {"SecondInitialized", kInitialized},
    {"CancelUnknownRequest",
     R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":42}})"},
    {"ClientResult", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
    {"ClientError", R"({"jsonrpc":"2.0","id":"x","error":{"code":-1,"message":"no"}})"},
    {"SkippedUnknownMethod", R"({"method":"vendor/thing","params":{}})"},
    {"SkippedNotificationWithId", R"({"id":{"a":1},"method":"notifications/vendor"})"},
};
INSTANTIATE_TEST_SUITE_P(Lines, NoAnswer, ::testing::ValuesIn(kSilent), case_name<SilentRow>);

TEST(Service, SkippedLineDoesNotWaitForMoreInput) {
  ConnectionUnderTest connection;
  connection.handshake();
  // Both lines in one write: the second must be answered without any further input.
  ASSERT_TRUE(connection.write(std::string(R"({"method":"notifications/vendor"})") + "\n" +
                               request_line(4, "tools/list") + "\n"));
  const auto line = connection.read();
  ASSERT_TRUE(line);
  // Only the start of the answer is checked: the result for id 4.
  EXPECT_TRUE(line->starts_with(R"({"jsonrpc":"2.0","id":4,"result":)")) << *line;
  connection.finish();
}

TEST(Service, ManyRequestsAllAnsweredWholeLines) {
  ConnectionUnderTest connection;
  connection.handshake();
  constexpr int kCount = 1000;
  std::string burst;
  // All pings go into a single write, so the service must split and answer lines from one large
  // input.
  for (int i = 0; i < kCount; ++i) burst += ping(std::to_string(i)) + "\n";
  ASSERT_TRUE(connection.write(burst));
  // The answers may arrive in any order; every read must return a line, and all 1000 distinct
  // pongs must be among them.
  std::set<std::string> seen;
  for (int i = 0; i < kCount; ++i) {
    const auto line = connection.read();
    ASSERT_TRUE(line) << "after " << i << " answers";
    seen.insert(*line);
  }
  for (int i = 0; i < kCount; ++i) EXPECT_TRUE(seen.contains(pong(std::to_string(i)))) << i;
  connection.finish();
}

}  // namespace
}  // namespace tessary::testing
