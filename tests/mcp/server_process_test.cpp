// The real binary over real pipes: what an MCP client sees on stdout, stderr and the exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/src/base/limits.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/mcp_session.hpp"
#include "tests/support/process.hpp"

namespace tessary::testing {
namespace {

// One "Error: " line and nothing else.
void expect_one_error_line(const std::string& err) {
  EXPECT_TRUE(err.starts_with("Error: ")) << err;
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

// Whole runs: the input written at once, then closed.

struct RunRow {
  std::string_view name;
  std::string input;
  std::string out;  // all of stdout
  int status;
};

void PrintTo(const RunRow& row, std::ostream* os) {
  *os << row.name;
}

class WholeRun : public ::testing::TestWithParam<RunRow> {};

TEST_P(WholeRun, GivesOutputAndStatus) {
  const RunRow& row = GetParam();
  const RunResult run = run_server_with_input(row.input);
  EXPECT_EQ(run.out, row.out);
  EXPECT_EQ(run.status, exited_with(row.status));
  if (row.status == 0) {
    EXPECT_EQ(run.err, "");
  } else {
    expect_one_error_line(run.err);
  }
}

const std::string kInitLine = init_request() + "\n";
const std::string kInitOut = init_response() + "\n";

const RunRow kRuns[] = {
    // Waiting for initialize.
    {"EmptyInput", "", "", 1},
    {"PingBeforeInitialize", ping("1") + "\n", "", 1},
    {"NotificationBeforeInitialize", kInitialized + "\n", "", 1},
    {"ClientResponseBeforeInitialize",
     R"({"jsonrpc":"2.0","id":1,"result":{}})"
     "\n",
     "", 1},
    {"UnusableLineBeforeInitialize", "hello\n" + kHandshake, "", 1},
    {"EmptyLineBeforeInitialize", "\n" + kHandshake, "", 1},
    {"InitializeWithBadParams",
     R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x"}})"
     "\n" +
         kInitialized + "\n",
     "", 1},
    {"InitializeWithBadClientTitle",
     R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x","capabilities":{},"clientInfo":{"name":"c","version":"1","title":5}}})"
     "\n" +
         kInitialized + "\n",
     "", 1},
    {"InitializeAsNotification",
     R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"x","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})"
     "\n",
     "", 1},
    {"SkippedLineBeforeInitialize",
     R"({"method":"vendor/hello"})"
     "\n" +
         kHandshake,
     kInitOut, 0},
    // Waiting for notifications/initialized.
    {"InputEndsAfterInitialize", kInitLine, kInitOut, 1},
    {"ToolsListInsteadOfInitialized",
     kInitLine + R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" + "\n", kInitOut, 1},
    {"PingInsteadOfInitialized", kInitLine + ping("2") + "\n", kInitOut, 1},
    {"SecondInitializeInsteadOfInitialized", kInitLine + init_request("2025-03-26", "2") + "\n",
     kInitOut, 1},
    {"OtherNotificationInsteadOfInitialized",
     kInitLine + R"({"jsonrpc":"2.0","method":"notifications/progress"})" + "\n", kInitOut, 1},
    {"InitializedWithIdIsARequest",
     kInitLine + R"({"jsonrpc":"2.0","id":5,"method":"notifications/initialized"})" + "\n",
     kInitOut, 1},
    {"UnusableLineInsteadOfInitialized", kInitLine + "[]\n", kInitOut, 1},
    {"SkippedLineBeforeInitialized",
     kInitLine + R"({"id":3,"method":"notifications/vendor"})" + "\n" + kInitialized + "\n",
     kInitOut, 0},
    // Serving.
    {"InputEndsAfterHandshake", kHandshake, kInitOut, 0},
    {"EmptyLineAfterHandshake", kHandshake + "\n", kInitOut, 0},
    {"BatchAfterHandshake", kHandshake + "[" + ping("2") + "]\n", kInitOut, 0},
    {"NotJsonAfterHandshake", kHandshake + "{oops\n", kInitOut, 0},
    {"InvalidUtf8AfterHandshake", kHandshake + "{\"jsonrpc\":\"2.0\",\"method\":\"\xc3\x28\"}\n",
     kInitOut, 0},
    {"WrongVersionAfterHandshake",
     kHandshake + R"({"jsonrpc":"1.0","id":2,"method":"ping"})" + "\n", kInitOut, 0},
    // Framing.
    {"CrLfLines", init_request() + "\r\n" + kInitialized + "\r\n", kInitOut, 0},
    {"LastLineWithoutLf", kInitLine + kInitialized, kInitOut, 0},
    {"LastLineWithCrWithoutLf", kInitLine + kInitialized + "\r", kInitOut, 0},
    {"LoneFinalCrIgnored", kInitLine + "\r", kInitOut, 1},
};
INSTANTIATE_TEST_SUITE_P(StateTable, WholeRun, ::testing::ValuesIn(kRuns), case_name<RunRow>);

// Lines over the size bound, or holding more values than one parse reads, are unusable input.

struct LargeLineRow {
  std::string_view name;
  std::function<std::string()> make_input;  // called when the row runs: the lines are large
  std::vector<std::string> out;             // the lines of standard output
  int status;
  // Unusable input ends the server with the input still open; otherwise the input is closed
  // once the answers are in.
  bool ends_by_itself;
  bool under_memory_limit = false;  // far less than an unbounded parse of the line takes
  std::string_view err = {};        // standard error when the status is 1; empty: any one line
};
void PrintTo(const LargeLineRow& row, std::ostream* os) {
  *os << row.name;
}

class LargeLine : public ::testing::TestWithParam<LargeLineRow> {};

TEST_P(LargeLine, GivesOutputAndStatus) {
  const LargeLineRow& row = GetParam();
  ProcessOptions options;
  // Sanitizer shadow memory does not fit such a limit; there the bounds alone are checked.
  if (row.under_memory_limit && kAddressSpaceLimitsWork) options.address_space_limit = 2ULL << 30;
  auto process = Process::start(server_binary(), options);
  ASSERT_TRUE(process);
  (void)process->write(row.make_input());  // fails once the server has stopped reading
  for (const std::string& line : row.out) EXPECT_EQ(process->read_line(), line);
  if (!row.ends_by_itself) process->close_stdin();
  EXPECT_EQ(process->wait(), exited_with(row.status));
  EXPECT_EQ(process->pending_stdout(), "");
  if (row.status == 0) {
    EXPECT_EQ(process->stderr_text(), "");
  } else if (row.err.empty()) {
    expect_one_error_line(process->stderr_text());
  } else {
    EXPECT_EQ(process->stderr_text(), row.err);
  }
}

// `head`, padding and `tail`, exactly `bytes` bytes in all.
std::string padded(std::size_t bytes, std::string_view head, std::string_view tail) {
  return std::string(head) + std::string(bytes - head.size() - tail.size(), 'x') +
         std::string(tail);
}

std::string padded_ping(std::size_t bytes) {
  return padded(bytes, R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"pad":")", R"("}})");
}

const LargeLineRow kLargeLines[] = {
    {"AtTheSizeLimitIsAnswered",
     [] { return kHandshake + padded_ping(kMaxInputLineBytes) + "\n"; },
     {init_response(), pong("7")},
     0,
     false},
    {"OneByteOverTheSizeLimitEndsTheService",
     [] { return kHandshake + padded_ping(kMaxInputLineBytes + 1) + "\n" + ping("8") + "\n"; },
     {init_response()},
     0,
     true},
    // The line has not ended: the server stops at the bound by itself.
    {"UnendedLineOverTheSizeLimitEndsTheService",
     [] { return kHandshake + padded_ping(kMaxInputLineBytes + 1); },
     {init_response()},
     0,
     true},
    // Within the bound this line would be skipped.
    {"OverTheSizeLimitBeforeInitializeFailsTheHandshake",
     [] {
       return padded(kMaxInputLineBytes + 1, R"({"method":"vendor/note","params":{"pad":")",
                     R"("}})") +
              "\n" + kHandshake;
     },
     {},
     1,
     true,
     false,
     "Error: handshake failed: an input line was longer than 16777216 bytes before the "
     "initialize request\n"},
    // Valid JSON: the description names the bound, not a fault of the text.
    {"TooManyValuesInInitializeFailTheHandshake",
     [] {
       return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{"experimental":{"a":)" +
              array_of("0", kJsonValueLimit) + R"(}},"clientInfo":{"name":"c","version":"1"}}})" +
              "\n" + kInitialized + "\n";
     },
     {},
     1,
     true,
     false,
     "Error: handshake failed: an input line held more than 1048576 JSON values before the "
     "initialize request\n"},
    {"TooManyValuesEndTheService",
     [] {
       return kHandshake +
              R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"ping","arguments":{"a":)" +
              array_of("0", kJsonValueLimit) + "}}}\n" + ping("8") + "\n";
     },
     {init_response()},
     0,
     true},
    {"HundredAndTwentyEightMiBOfEmptyObjects",
     [] {
       std::string input = kHandshake;
       append_array_of(input, "{}", (128ULL << 20) / 3);
       input += '\n';
       return input;
     },
     {init_response()},
     0,
     true,
     true},
};
INSTANTIATE_TEST_SUITE_P(Input, LargeLine, ::testing::ValuesIn(kLargeLines),
                         case_name<LargeLineRow>);

TEST(Handshake, LoneFinalCrIsTheEndOfInput) {
  // Were the "\r" a line, it would be unusable input; as nothing, the input just ended.
  const RunResult lone = run_server_with_input("\r");
  const RunResult empty = run_server_with_input("");
  EXPECT_EQ(lone.err, empty.err);
  EXPECT_NE(run_server_with_input("\r\r").err, empty.err);
}

TEST(Handshake, StdinAtEndAtStart) {
  ProcessOptions options;
  options.stdin_closed = true;
  auto process = Process::start(server_binary(), options);
  ASSERT_TRUE(process);
  EXPECT_EQ(process->wait(), exited_with(1));
  EXPECT_EQ(process->stdout_text(), "");
  expect_one_error_line(process->stderr_text());
}

TEST(Startup, RuntimeThatCannotStartGivesStatus101) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot lay out memory under such a stack limit";
#endif
  ProcessOptions options;
  options.stack_limit = 1ULL << 47;  // larger than the whole user address space
  const RunResult run = run_server_with_input(kHandshake, options);
  EXPECT_EQ(run.status, exited_with(101));
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("Failed building the Runtime: ")) << run.err;
  EXPECT_NE(run.err.find("os error"), std::string::npos) << run.err;
}

TEST(Handshake, WrongMessageIsNamedOnOneLine) {
  const RunResult run =
      run_server_with_input("{ \"jsonrpc\" : \"2.0\",\r\"id\":9,\"method\":\"ping\"}\n");
  EXPECT_EQ(run.status, exited_with(1));
  expect_one_error_line(run.err);
  EXPECT_NE(run.err.find(R"("method":"ping")"), std::string::npos) << run.err;
}

TEST(Handshake, ClosedStdoutFailsIt) {
  ProcessOptions options;
  options.stdout_closed = true;
  auto process = Process::start(server_binary(), options);
  ASSERT_TRUE(process);
  EXPECT_TRUE(process->write(kHandshake));
  process->close_stdin();
  EXPECT_EQ(process->wait(), exited_with(1));
  expect_one_error_line(process->stderr_text());
  EXPECT_NE(process->stderr_text().find("initialize response"), std::string::npos);
}

TEST(Handshake, ClosedStderrStillGivesStatus) {
  ProcessOptions options;
  options.stderr_closed = true;
  const RunResult run = run_server_with_input(ping("1") + "\n", options);
  EXPECT_EQ(run.status, exited_with(1));
}

// Started without a standard descriptor, the server puts the null device in its place before any
// file or socket can take the number.

// What the child's descriptor `fd` is open on, as /proc shows it; empty when it is not open.
std::string descriptor_target(pid_t pid, int fd) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  return error ? std::string() : target.string();
}

TEST(UnopenedDescriptor, StdinIsAnEndedInput) {
  ProcessOptions options;
  options.unopened = {0};
  auto process = Process::start(server_binary(), options);
  ASSERT_TRUE(process);
  EXPECT_EQ(process->wait(), exited_with(1));
  expect_one_error_line(process->stderr_text());
  EXPECT_NE(process->stderr_text().find("the input ended"), std::string::npos)
      << process->stderr_text();
}

TEST(UnopenedDescriptor, StdoutFailsTheHandshake) {
  ProcessOptions options;
  options.unopened = {1};
  const RunResult run = run_server_with_input(kHandshake + ping("2") + "\n", options);
  EXPECT_EQ(run.status, exited_with(1));
  const std::string_view kFailed = "Error: handshake failed: writing the initialize response: ";
  if (server_is_windows()) {
    // The null device opened for reading only refuses the write.
    EXPECT_TRUE(run.err.starts_with(kFailed) && run.err.ends_with(" (os error 5)\n")) << run.err;
  } else {
    EXPECT_EQ(run.err, std::string(kFailed) + "Bad file descriptor (os error 9)\n");
  }
}

TEST(UnopenedDescriptor, StderrIsTheNullDeviceWhileServing) {
  ProcessOptions options;
  options.unopened = {2};
  McpSession session(options);
  EXPECT_EQ(descriptor_target(session.process().pid(), 2), "/dev/null");
  ASSERT_TRUE(session.send(ping("2")));
  EXPECT_EQ(session.read(), pong("2"));
  session.finish();
}

TEST(Handshake, ArgumentsAndEmptyConfigurationChangeNothing) {
  ProcessOptions options;
  options.args = {"--help", "-v", "serve"};
  options.env = {{"TESSARY_BASE_URL", ""}, {"TESSARY_AGENT_TOKEN", ""}};
  const RunResult run = run_server_with_input(kHandshake, options);
  EXPECT_EQ(run.out, kInitOut);
  EXPECT_EQ(run.status, exited_with(0));
  EXPECT_EQ(run.err, "");
}

TEST(Handshake, TokenNeverShown) {
  ProcessOptions options;
  options.env = {{"TESSARY_AGENT_TOKEN", "tok-5ecret-value"}};
  const RunResult run = run_server_with_input(kInitLine + ping("2") + "\n", options);
  EXPECT_EQ(run.out.find("5ecret"), std::string::npos);
  EXPECT_EQ(run.err.find("5ecret"), std::string::npos);
}

// A host may hand over pipe ends in non-blocking mode: the server waits for them, reading and
// writing, instead of taking "try again" for a failure.
TEST(Service, NonBlockingPipesAreWaitedFor) {
  // Each pause lets the server find its input empty, or its output full, before it is served.
  constexpr auto kPause = std::chrono::milliseconds(200);
  ProcessOptions options;
  options.nonblocking_stdio = true;
  auto process = Process::start(server_binary(), options);
  ASSERT_TRUE(process);
  std::this_thread::sleep_for(kPause);
  ASSERT_TRUE(process->write(kInitLine));
  EXPECT_EQ(process->read_line(), init_response());
  std::this_thread::sleep_for(kPause);
  ASSERT_TRUE(process->write(kInitialized + "\n"));
  std::this_thread::sleep_for(kPause);

  // Many more answers than the output pipe's one page holds, while nobody reads it.
  constexpr int kCount = 300;
  process->hold_stdout(true);
  std::string burst;
  for (int i = 0; i < kCount; ++i) burst += ping(std::to_string(i)) + "\n";
  ASSERT_TRUE(process->write(burst));
  std::this_thread::sleep_for(kPause);
  process->hold_stdout(false);
  std::set<std::string> seen;
  for (int i = 0; i < kCount; ++i) {
    const auto line = process->read_line();
    ASSERT_TRUE(line) << "after " << i << " answers";
    seen.insert(*line);
  }
  for (int i = 0; i < kCount; ++i) EXPECT_TRUE(seen.contains(pong(std::to_string(i)))) << i;
  process->close_stdin();
  EXPECT_EQ(process->wait(), exited_with(0));
  EXPECT_EQ(process->stderr_text(), "");
}

TEST(Service, ClosedStdoutLosesAnswersOnly) {
  McpSession session;
  session.process().close_stdout();
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += ping(std::to_string(i)) + "\n";
  ASSERT_TRUE(session.process().write(burst));
  session.finish();  // status 0: no death by a broken pipe, nothing on stderr
}

}  // namespace
}  // namespace tessary::testing
