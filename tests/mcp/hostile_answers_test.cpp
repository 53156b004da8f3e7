// Hostile marketplace answers through the real binary: floods, answers over the size and value
// bounds, and memory running out inside one call. Each costs its own call and nothing more.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/src/base/limits.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/flood_server.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/marketplace.hpp"
#include "tests/support/mcp_session.hpp"
#include "tests/support/process.hpp"

namespace tessary::testing {
namespace {

using Answer = std::function<void(httplib::Response&)>;

constexpr unsigned long long kMiB = 1ULL << 20;
// For a call that reads or writes a million values: generous for a sanitizer build under load.
constexpr std::chrono::milliseconds kSlowCallWait = std::chrono::seconds(60);
const std::string kPlatformError =
    R"({"error":"SERVER_ERROR","message":"Platform error. Please retry later"})";

std::string get_item(int id, int item) {
  return call_line(id, "get_item", R"({"item_id":)" + std::to_string(item) + "}");
}

std::string plain_item(int item) {
  return R"({"id":)" + std::to_string(item) + "}";
}

// Answers can be megabytes long: a mismatch shows how each begins.
void expect_line(const std::optional<std::string>& line, const std::string& expected) {
  const auto start = [](std::string_view text) { return std::string(text.substr(0, 200)); };
  if (!line) {
    ADD_FAILURE() << "no answer; expected " << start(expected);
  } else if (*line != expected) {
    ADD_FAILURE() << "answer " << start(*line) << "\nexpected " << start(expected);
  }
}

// Item 1 answers as the test says; every other item answers {"id":<item>}.
LocalServer::Handler marketplace(Answer item_one) {
  return [item_one = std::move(item_one)](const httplib::Request& req, httplib::Response& res) {
    if (req.path == kTokenPath) {
      return res.set_content(R"({"scopes":["items:read"]})", "application/json");
    }
    if (req.path == "/v1/items/1") return item_one(res);
    res.set_content(plain_item(std::stoi(req.path.substr(req.path.rfind('/') + 1))),
                    "application/json");
  };
}

// The binary past its handshake and a first call, so that libcurl is loaded and the scopes
// are cached before the call under test.
McpSession warm_session(const LocalServer& server, ProcessOptions options = {}) {
  McpSession session(marketplace_options(server.base_url(), {}, std::move(options)));
  expect_line(session.ask(get_item(100, 100)), call_answer(100, plain_item(100)));
  return session;
}

// The failed call cost nothing else: the next call is answered, and input ending still ends
// the service with status 0.
void expect_next_call_answered(McpSession& session) {
  expect_line(session.ask(get_item(3, 2)), call_answer(3, plain_item(2)));
  EXPECT_EQ(session.end_input(), exited_with(0));
}

// A mebibyte of one byte, made on first use.
const std::string& mib_of_bytes() {
  static const std::string bytes(kMiB, 'x');
  return bytes;
}

struct AnswerRow {
  std::string_view name;
  Answer answer;
};
void PrintTo(const AnswerRow& row, std::ostream* os) {
  *os << row.name;
}

// ----- floods: the total timeout and the size limit hold whatever the rate --------------

// Room for the server's threads and one call within the bounds; far less than an unbounded
// read or parse of these answers takes.
ProcessOptions under_memory_limit() {
  ProcessOptions options;
  // Sanitizer shadow memory does not fit any such limit; there the bounds alone are checked.
  if (kAddressSpaceLimitsWork) options.address_space_limit = 1200 * kMiB;
  return options;
}

struct FloodRow {
  std::string_view name;
  std::string head;
  // Sent again and again after the head; made when the row runs, as the rows are copied
  // whenever the suite starts.
  std::string (*make_chunk)();
};
void PrintTo(const FloodRow& row, std::ostream* os) {
  *os << row.name;
}

class FloodedAnswer : public ::testing::TestWithParam<FloodRow> {};

TEST_P(FloodedAnswer, GivesServerErrorWithinTheTimeout) {
  FloodServer flood(GetParam().head, GetParam().make_chunk());
  // The flood comes from the next hop.
  LocalServer server(marketplace(
      [&flood](httplib::Response& res) { res.set_redirect(flood.base_url() + "/v1/items/1"); }));
  McpSession session = warm_session(server, under_memory_limit());
  // The timeout is 10 s; a generous bound above it.
  expect_line(session.ask(get_item(2, 1), std::chrono::milliseconds(12500)),
              call_answer(2, kPlatformError));
  expect_next_call_answered(session);
}

std::string head_with(std::string_view framing) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + std::string(framing) + "\r\n";
}

std::string plain_chunk() {
  return mib_of_bytes();
}

const FloodRow kFloods[] = {
    {"WithoutLength", head_with("Connection: close\r\n"), plain_chunk},
    {"WithALengthOfOneAndAHalfGiB", head_with("Content-Length: 1610612736\r\n"), plain_chunk},
    {"WithALengthOfSixtyFourGiB", head_with("Content-Length: 68719476736\r\n"), plain_chunk},
    {"Chunked", head_with("Transfer-Encoding: chunked\r\n"),
     [] { return "100000\r\n" + mib_of_bytes() + "\r\n"; }},
};
INSTANTIATE_TEST_SUITE_P(Marketplace, FloodedAnswer, ::testing::ValuesIn(kFloods),
                         case_name<FloodRow>);

// ----- answers over the bounds, under an address-space limit ---------------------------

class AnswerOverTheBound : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(AnswerOverTheBound, GivesServerErrorAndCostsNothingElse) {
  LocalServer server(marketplace(GetParam().answer));
  McpSession session = warm_session(server, under_memory_limit());
  // Reading a million values before giving up takes a while in a sanitizer build.
  expect_line(session.ask(get_item(2, 1), kSlowCallWait), call_answer(2, kPlatformError));
  expect_next_call_answered(session);
  EXPECT_EQ(session.process().stderr_text(), "");
}

// The body is made when the answer is sent: the tables are built in every run of the suite.
Answer json_answer(std::function<std::string()> make_body) {
  return [make_body = std::move(make_body)](httplib::Response& res) {
    res.set_content(make_body(), "application/json");
  };
}

std::string numbered_members(std::size_t count) {
  std::string text = "{";
  text.reserve(count * 14);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += '"';
    text += std::to_string(i);
    text += R"(":{})";
  }
  return text + "}";
}

const AnswerRow kOverTheBound[] = {
    {"SixtyFourMiBOfEmptyObjects", json_answer([] { return array_of("{}", 64 * kMiB / 3); })},
    {"OneByteOverTheSizeLimit",
     json_answer([] { return '"' + std::string(kMaxAnswerBytes - 1, 'a') + '"'; })},
    {"TooManyEmptyObjectsWithinTheSizeLimit",
     json_answer([] { return array_of("{}", 5 * kJsonValueLimit); })},
    {"TooManyZerosWithinTheSizeLimit",
     json_answer([] { return array_of("0", 5 * kJsonValueLimit); })},
    {"TooManyMembersWithinTheSizeLimit",
     json_answer([] { return numbered_members(kJsonValueLimit + 1); })},
};
INSTANTIATE_TEST_SUITE_P(Marketplace, AnswerOverTheBound, ::testing::ValuesIn(kOverTheBound),
                         case_name<AnswerRow>);

// About `bytes` of compact JSON shaped like a listing search, keys in byte order, so that the
// answer's text is this text again.
std::string listing(std::size_t bytes) {
  std::string text = R"({"items":[)";
  int count = 0;
  for (; text.size() < bytes; ++count) {
    if (count > 0) text += ',';
    const std::string n = std::to_string(count);
    text +=
        R"({"description":"Solid wood, light wear on the legs. Pick-up or shipping \"as is\".\nCash or transfer.","id":)" +
        std::to_string(9000000000LL + count) + R"(,"photos":["https://img.example/)" + n +
        R"(/1.jpg","https://img.example/)" + n + R"(/2.jpg"],"price":)" +
        std::to_string(10 + count % 500) + R"(,"seller":{"id":)" + n + R"(,"name":"seller_)" + n +
        R"(","verified":)" + (count % 2 ? "true" : "false") +
        R"(},"shipping":null,"title":"Oak chair no. )" + n + R"("})";
  }
  return text + R"(],"page":1,"total":)" + std::to_string(count) + "}";
}

TEST(AnswerUnderTheBound, FourMiBListingIsAnsweredWhole) {
  const std::string body = listing(4 * kMiB);
  LocalServer server(marketplace(json_answer([&body] { return body; })));
  McpSession session = warm_session(server, under_memory_limit());
  expect_line(session.ask(get_item(2, 1), kSlowCallWait), call_answer(2, body));
  expect_next_call_answered(session);
}

// ----- memory running out inside one call ----------------------------------------------

struct ShortMemoryRow {
  std::string_view name;
  unsigned long long headroom;  // address space the call may still take
  Answer answer;
  bool answered;  // with SERVER_ERROR; else the call is dropped with a report on stderr
};
void PrintTo(const ShortMemoryRow& row, std::ostream* os) {
  *os << row.name;
}

class MemoryRunsOut : public ::testing::TestWithParam<ShortMemoryRow> {};

TEST_P(MemoryRunsOut, CostsThatCallOnly) {
  if (!kAddressSpaceLimitsWork) {
    GTEST_SKIP() << "sanitizer shadow memory does not fit an address-space limit";
  }
  const ShortMemoryRow& row = GetParam();
  LocalServer server(marketplace(row.answer));
  ProcessOptions options;
  // One heap, grown only by new mappings: the limit then bounds every allocation of the call.
  options.env = {{"MALLOC_ARENA_MAX", "1"}};
  McpSession session = warm_session(server, options);
  const auto in_use = session.process().address_space_in_use();
  ASSERT_TRUE(in_use);
  ASSERT_TRUE(session.process().limit_address_space(*in_use + row.headroom));

  if (row.answered) {
    expect_line(session.ask(get_item(2, 1)), call_answer(2, kPlatformError));
  } else {
    ASSERT_TRUE(session.send(get_item(2, 1)));
    const auto deadline = std::chrono::steady_clock::now() + kProcessWait;
    while (session.process().stderr_text().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(session.process().stderr_text(),
              "tessary-mcp: a request task failed: std::bad_alloc\n");
  }
  // Still under the same limit.
  expect_next_call_answered(session);
}

// A JSON string of `count` escaped quotation marks: its text written back and escaped into the
// answer line takes four times what its value does.
std::string quotes(std::size_t count) {
  std::string text = "\"";
  for (std::size_t i = 0; i < count; ++i) text += "\\\"";
  return text + "\"";
}

const ShortMemoryRow kShortMemory[] = {
    {"AnnouncedBodyCannotBeStored", 4 * kMiB,
     json_answer([] { return '"' + std::string(12 * kMiB, 'a') + '"'; }), true},
    {"UnannouncedBodyCannotBeStored", 4 * kMiB,
     [](httplib::Response& res) {
       res.set_chunked_content_provider("application/json",
                                        [](std::size_t offset, httplib::DataSink& sink) {
                                          if (offset >= 12 * kMiB) {
                                            sink.done();
                                            return true;
                                          }
                                          return sink.write(mib_of_bytes().data(), kMiB);
                                        });
     },
     true},
    {"ParsedValueCannotBeStored", 32 * kMiB,
     json_answer([] { return array_of("{}", kJsonValueLimit - 1); }), true},
    // The answer is handled on a thread of the blocking pool, whose stack takes 8 MiB more.
    {"AnswerLineCannotBeWritten", 40 * kMiB, json_answer([] { return quotes(6 * kMiB); }), false},
};
INSTANTIATE_TEST_SUITE_P(OneCall, MemoryRunsOut, ::testing::ValuesIn(kShortMemory),
                         case_name<ShortMemoryRow>);

}  // namespace
}  // namespace tessary::testing
