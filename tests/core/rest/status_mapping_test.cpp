/*
 * Tests how an HTTP error answer becomes an ApiError. error_from_status takes the status, headers,
 * body and the not-found code the caller chose, and the large table pins the resulting message for
 * each status and body shape. send_request is then checked over real connections: a success body
 * must parse as JSON, and an error status goes through the same mapping. A raw server supplies
 * answers with trailers and interim responses, showing that only the final answer's header block
 * is read.
 */
#include "core/src/rest/status_mapping.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/src/rest/rest_client.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/raw_http_server.hpp"

namespace tessary {
namespace {

using testing::LocalServer;

// not_found is the code the caller wants a 404 reported as; code and message are the expected
// result.
struct StatusCase {
  const char* name;
  std::uint16_t status;
  std::string body;
  http::Headers headers;
  ErrorCode not_found;
  ErrorCode code;
  std::string message;
};

class StatusMapping : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusMapping, GivesCodeAndMessage) {
  const auto& row = GetParam();
  const ApiError error = error_from_status(row.status, row.headers, row.body, row.not_found);
  EXPECT_EQ(error.code, row.code);
  EXPECT_EQ(error.message, row.message);
}

constexpr auto kItem = ErrorCode::ITEM_NOT_FOUND;
// Fixed texts and prefixes the rows are built from; kLimit's closing parenthesis is added after
// the value.
const std::string kPlatform = "Platform error. Please retry later";
const std::string kDenied = "Permission denied: ";
const std::string kScope = "Insufficient permissions. Required scope: ";
const std::string kLimit = "Agent sandbox limit exceeded (limit: ";

// Gives a body whose detail is depth-1 nested empty arrays, so the document nests depth levels in
// all; nested(3) is {"detail":[[]]}.
std::string nested(int depth) {
  return R"({"detail":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// A 401 always gives the same message, whatever the body. A 404 returns the caller's not-found
// code, with one message for orders and one for conversations. Any other code gets the item
// message, even SERVER_ERROR.
const StatusCase kStatusCases[] = {
    {"Unauthorized",
     401,
     R"({"detail":"x"})",
     {},
     kItem,
     ErrorCode::UNAUTHORIZED,
     "Agent token invalid or expired"},
    {"NotFoundOrder",
     404,
     R"({"detail":"other"})",
     {},
     ErrorCode::ORDER_NOT_FOUND,
     ErrorCode::ORDER_NOT_FOUND,
     "Order not found"},
    {"NotFoundConversation",
     404,
     "",
     {},
     ErrorCode::CONVERSATION_NOT_FOUND,
     ErrorCode::CONVERSATION_NOT_FOUND,
     "Conversation not found"},
    {"NotFoundItem", 404, "", {}, kItem, kItem, "Item not found or delisted"},
    {"NotFoundOtherCode",
     404,
     "",
     {},
     ErrorCode::SERVER_ERROR,
     ErrorCode::SERVER_ERROR,
     "Item not found or delisted"},

    {"ScopeArray",
     403,
     R"({"detail":{"error":"insufficient_scope","required":["orders:read","payment:spend"]}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + "orders:read, payment:spend"},
    {"ScopeArraySkipsNonStrings",
     403,
     R"({"detail":{"error":"insufficient_scope","required":[1,"a",null,"b"]}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + "a, b"},
    {"ScopeString",
     403,
     R"({"detail":{"error":"insufficient_scope","required":"items:edit"}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + "items:edit"},
    {"ScopeEmptyArray",
     403,
     R"({"detail":{"error":"insufficient_scope","required":[]}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + "unknown"},
    {"ScopeNumbers",
     403,
     R"({"detail":{"error":"insufficient_scope","required":[1,2]}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + "unknown"},
    {"ScopeArrayKeepsLeadingEmptyString",
     403,
     R"({"detail":{"error":"insufficient_scope","required":["","x"]}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + ", x"},
    {"ScopeArrayKeepsTrailingEmptyString",
     403,
     R"({"detail":{"error":"insufficient_scope","required":["x",""]}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + "x, "},
    {"ScopeArrayOfEmptyStringsIsNotEmpty",
     403,
     R"({"detail":{"error":"insufficient_scope","required":["",""]}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + ", "},
    {"ScopeArrayOfOneEmptyString",
     403,
     R"({"detail":{"error":"insufficient_scope","required":[""]}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + "unknown"},
    {"ScopeAbsent",
     403,
     R"({"detail":{"error":"insufficient_scope"}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + "unknown"},
    {"ScopeEmptyString",
     403,
     R"({"detail":{"error":"insufficient_scope","required":""}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + "unknown"},
    {"ScopeNull",
     403,
     R"({"detail":{"error":"insufficient_scope","required":null}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + "null"},
    {"ScopeObject",
     403,
     R"({"detail":{"error":"insufficient_scope","required":{"b":1,"a":true}}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + R"({"a":true,"b":1})"},
    {"ScopeNumber",
     403,
     R"({"detail":{"error":"insufficient_scope","required":2.5}})",
     {},
     kItem,
     ErrorCode::INSUFFICIENT_SCOPE,
     kScope + "2.5"},

    {"SandboxNumber",
     403,
     R"({"detail":{"error":"sandbox_limit","limit":500}})",
     {},
     kItem,
     ErrorCode::AGENT_SANDBOX_LIMIT,
     kLimit + "500)"},
    {"AgentSandboxString",
     403,
     R"({"detail":{"error":"agent_sandbox_limit","limit":"daily_spend"}})",
     {},
     kItem,
     ErrorCode::AGENT_SANDBOX_LIMIT,
     kLimit + "daily_spend)"},
    {"SandboxAbsent",
     403,
     R"({"detail":{"error":"sandbox_limit"}})",
     {},
     kItem,
     ErrorCode::AGENT_SANDBOX_LIMIT,
     kLimit + "unknown)"},
    {"SandboxEmptyString",
     403,
     R"({"detail":{"error":"sandbox_limit","limit":""}})",
     {},
     kItem,
     ErrorCode::AGENT_SANDBOX_LIMIT,
     kLimit + ")"},
    {"SandboxNull",
     403,
     R"({"detail":{"error":"sandbox_limit","limit":null}})",
     {},
     kItem,
     ErrorCode::AGENT_SANDBOX_LIMIT,
     kLimit + "null)"},
    {"SandboxArray",
     403,
     R"({"detail":{"error":"sandbox_limit","limit":[1,"x"]}})",
     {},
     kItem,
     ErrorCode::AGENT_SANDBOX_LIMIT,
     kLimit + R"([1,"x"]))"},
    {"SandboxCaseCounts",
     403,
     R"({"detail":{"error":"Sandbox_Limit","limit":5}})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "Sandbox_Limit"},
    {"ScopeCaseCounts",
     403,
     R"({"detail":{"error":"INSUFFICIENT_SCOPE"}})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "INSUFFICIENT_SCOPE"},

    {"DeniedMessage",
     403,
     R"({"detail":{"message":"Frozen","code":"c","error":"e"}})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "Frozen"},
    {"DeniedMessageNullStopsSearch",
     403,
     R"({"detail":{"message":null,"code":"c"}})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "forbidden"},
    {"DeniedCodeOnly",
     403,
     R"({"detail":{"code":"account_locked"}})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "account_locked"},
    {"DeniedErrorOnly",
     403,
     R"({"detail":{"error":"banned"}})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "banned"},
    {"DeniedErrorNotString",
     403,
     R"({"detail":{"error":7}})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "forbidden"},
    {"DeniedEmptyMessage",
     403,
     R"({"detail":{"message":""}})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied},
    {"DeniedEmptyObject",
     403,
     R"({"detail":{"other":"x"}})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "forbidden"},
    {"DeniedString",
     403,
     R"({"detail":"No access to \"this\""})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "No access to \"this\""},
    {"DeniedEmptyString",
     403,
     R"({"detail":""})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "forbidden"},
    {"DeniedNumber",
     403,
     R"({"detail":3})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "forbidden"},
    {"DeniedArray",
     403,
     R"({"detail":["x"]})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "forbidden"},
    {"DeniedNull",
     403,
     R"({"detail":null})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "forbidden"},
    {"DeniedNoDetail",
     403,
     R"({"message":"x"})",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "forbidden"},
    {"DeniedNotJson",
     403,
     "<html>Forbidden</html>",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "forbidden"},
    {"DeniedEmptyBody", 403, "", {}, kItem, ErrorCode::FORBIDDEN, kDenied + "forbidden"},
    {"DeniedTrailingGarbage",
     403,
     R"({"detail":"x"} y)",
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "forbidden"},
    {"DeniedDetailTooDeep",
     403,
     nested(128),
     {},
     kItem,
     ErrorCode::FORBIDDEN,
     kDenied + "forbidden"},

    {"InvalidString",
     422,
     R"({"detail":"price must be positive"})",
     {},
     kItem,
     ErrorCode::INVALID_ARGS,
     "Invalid arguments: price must be positive"},
    {"InvalidEmptyString",
     422,
     R"({"detail":""})",
     {},
     kItem,
     ErrorCode::INVALID_ARGS,
     "Invalid arguments: "},
    {"InvalidNull",
     422,
     R"({"detail":null})",
     {},
     kItem,
     ErrorCode::INVALID_ARGS,
     "Invalid arguments: null"},
    {"InvalidArray",
     422,
     R"({"detail":[{"loc":["body","price"],"msg":"bad"}]})",
     {},
     kItem,
     ErrorCode::INVALID_ARGS,
     R"(Invalid arguments: [{"loc":["body","price"],"msg":"bad"}])"},
    {"InvalidNoDetail",
     422,
     R"({"error":"x"})",
     {},
     kItem,
     ErrorCode::INVALID_ARGS,
     "Invalid arguments: validation error"},
    {"InvalidEmptyBody",
     422,
     "",
     {},
     kItem,
     ErrorCode::INVALID_ARGS,
     "Invalid arguments: validation error"},
    {"InvalidNotObject",
     422,
     R"(["detail"])",
     {},
     kItem,
     ErrorCode::INVALID_ARGS,
     "Invalid arguments: validation error"},
    {"InvalidDeepestThatParses",
     422,
     nested(127),
     {},
     kItem,
     ErrorCode::INVALID_ARGS,
     "Invalid arguments: " + std::string(126, '[') + std::string(126, ']')},
    {"InvalidTooDeep",
     422,
     nested(128),
     {},
     kItem,
     ErrorCode::INVALID_ARGS,
     "Invalid arguments: validation error"},

    {"RateLimitedNumber",
     429,
     "",
     {{"Retry-After", "120"}},
     kItem,
     ErrorCode::RATE_LIMITED,
     "Rate limited. Retry after 120 seconds"},
    {"RateLimitedHeaderCase",
     429,
     "",
     {{"rEtRy-AfTeR", "7"}},
     kItem,
     ErrorCode::RATE_LIMITED,
     "Rate limited. Retry after 7 seconds"},
    {"RateLimitedDate",
     429,
     "",
     {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}},
     kItem,
     ErrorCode::RATE_LIMITED,
     "Rate limited. Retry after Wed, 21 Oct 2015 07:28:00 GMT seconds"},
    {"RateLimitedTab",
     429,
     "",
     {{"Retry-After", "1\t2"}},
     kItem,
     ErrorCode::RATE_LIMITED,
     "Rate limited. Retry after 1\t2 seconds"},
    {"RateLimitedEmpty",
     429,
     "",
     {{"Retry-After", ""}},
     kItem,
     ErrorCode::RATE_LIMITED,
     "Rate limited. Retry after  seconds"},
    {"RateLimitedFirstValueCounts",
     429,
     "",
     {{"Retry-After", "5"}, {"retry-after", "9"}},
     kItem,
     ErrorCode::RATE_LIMITED,
     "Rate limited. Retry after 5 seconds"},
    {"RateLimitedNonAscii",
     429,
     "",
     {{"Retry-After", "5\xC3\xA9"}},
     kItem,
     ErrorCode::RATE_LIMITED,
     "Rate limited. Retry after 60 seconds"},
    {"RateLimitedControl",
     429,
     "",
     {{"Retry-After", "5\x01"}},
     kItem,
     ErrorCode::RATE_LIMITED,
     "Rate limited. Retry after 60 seconds"},
    {"RateLimitedDel",
     429,
     "",
     {{"Retry-After", "5\x7F"}},
     kItem,
     ErrorCode::RATE_LIMITED,
     "Rate limited. Retry after 60 seconds"},
    {"RateLimitedMissing",
     429,
     R"({"detail":"slow down"})",
     {},
     kItem,
     ErrorCode::RATE_LIMITED,
     "Rate limited. Retry after 60 seconds"},

    {"BadRequest", 400, R"({"detail":"x"})", {}, kItem, ErrorCode::SERVER_ERROR, kPlatform},
    {"PaymentRequired", 402, "", {}, kItem, ErrorCode::SERVER_ERROR, kPlatform},
    {"MethodNotAllowed", 405, "", {}, kItem, ErrorCode::SERVER_ERROR, kPlatform},
    {"Conflict", 409, "", {}, kItem, ErrorCode::SERVER_ERROR, kPlatform},
    {"Locked", 423, "", {}, kItem, ErrorCode::SERVER_ERROR, kPlatform},
    {"Status430", 430, "", {}, kItem, ErrorCode::SERVER_ERROR, kPlatform},
    {"InternalError", 500, "", {}, kItem, ErrorCode::SERVER_ERROR, kPlatform},
    {"BadGateway", 502, "", {}, kItem, ErrorCode::SERVER_ERROR, kPlatform},
    {"Unavailable", 503, "", {}, kItem, ErrorCode::SERVER_ERROR, kPlatform},
    {"Continue", 100, "", {}, kItem, ErrorCode::SERVER_ERROR, kPlatform},
    {"NotModified", 304, "", {}, kItem, ErrorCode::SERVER_ERROR, kPlatform},
    {"Found", 302, "", {}, kItem, ErrorCode::SERVER_ERROR, kPlatform},
    {"Status999", 999, "", {}, kItem, ErrorCode::SERVER_ERROR, kPlatform},
};

INSTANTIATE_TEST_SUITE_P(Statuses, StatusMapping, ::testing::ValuesIn(kStatusCases),
                         testing::case_name<StatusCase>);

TEST(UnknownText, IsUnknown) {
  EXPECT_EQ(unknown_text(), "unknown");
}

// The send step over a real connection.
class SendRequest : public ::testing::Test {
 protected:
  // The proxy variables are cleared so that each request goes straight to the local server.
  void SetUp() override {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(name);
    }
  }

  // Points the server at a handler giving status and body, then sends one GET through send_request
  // and waits for its Outcome. Every answer carries Retry-After: 30, so a 429 here reads 30 rather
  // than the default of 60.
  Outcome answer_with(int status, std::string body, std::string content_type = "application/json",
                      ErrorCode not_found = ErrorCode::ITEM_NOT_FOUND) {
    server_.set_handler([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Retry-After", "30");
      // An empty body is not set at all, so the handler sets no content type for it.
      if (!body.empty()) res.set_content(body, content_type);
    });
    const RestClient rest{server_.base_url(), "tok"};
    return runtime::sync_wait(send_request(build_http_client(rest, REQUEST_TIMEOUT_SECS),
                                           {"GET", join_url(rest, "/v1/items/1"), {}, {}},
                                           not_found));
  }

  // One server per test; each answer_with call replaces its handler.
  LocalServer server_;
};

struct BodyCase {
  const char* name;
  int status;
  std::string body;
  std::optional<Json> value;  // nullopt: SERVER_ERROR
};

// Combines the fixture with a parameter so that each body row gets a fresh server.
class TwoHundredBody : public SendRequest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(TwoHundredBody, ParsesOrFails) {
  const auto outcome = answer_with(GetParam().status, GetParam().body);
  if (GetParam().value) {
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome.value(), *GetParam().value);
  } else {
    ASSERT_FALSE(outcome);
    // A 2xx answer whose body is not a single JSON value maps to the generic server error.
    EXPECT_EQ(outcome.error(), ApiError::server_error());
  }
}

// A success body must be one JSON value with only whitespace around it. Empty bodies (204
// included), plain text and trailing text fail, while null and a bare string pass. Nesting of 127
// parses and 128 fails, the same limit as for error bodies.
const BodyCase kBodyCases[] = {
    {"Empty", 200, "", std::nullopt},
    {"NoContent", 204, "", std::nullopt},
    {"PlainText", 200, "OK", std::nullopt},
    {"JsonThenGarbage", 200, R"({"a":1} x)", std::nullopt},
    {"ArrayThenLineFeed", 200, "[1,2]\n", Json::array({1, 2})},
    {"SpacesAround", 201, " \t\r\n{\"a\":true} \r\n", Json{{"a", true}}},
    {"Null", 200, "null", Json(nullptr)},
    {"String", 200, R"("hi")", Json("hi")},
    {"Deepest", 200, std::string(127, '[') + std::string(127, ']'),
     Json::parse(std::string(127, '[') + std::string(127, ']'))},
    {"TooDeep", 200, std::string(128, '[') + std::string(128, ']'), std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Wire, TwoHundredBody, ::testing::ValuesIn(kBodyCases),
                         testing::case_name<BodyCase>);

TEST_F(SendRequest, ErrorStatusesAreMappedFromTheWire) {
  // Same mapping as the table, reached through real answers; the 429 message takes the handler's
  // Retry-After of 30.
  EXPECT_EQ(answer_with(429, "").error(),
            (ApiError{"Rate limited. Retry after 30 seconds", ErrorCode::RATE_LIMITED}));
  // The not-found code handed to send_request decides what the 404 becomes.
  EXPECT_EQ(
      answer_with(404, R"({"detail":"x"})", "application/json", ErrorCode::ORDER_NOT_FOUND).error(),
      (ApiError{"Order not found", ErrorCode::ORDER_NOT_FOUND}));
  EXPECT_EQ(answer_with(403, R"({"detail":{"error":"insufficient_scope","required":"items:edit"}})")
                .error(),
            (ApiError{"Insufficient permissions. Required scope: items:edit",
                      ErrorCode::INSUFFICIENT_SCOPE}));
  EXPECT_EQ(answer_with(422, R"({"detail":"bad"})").error(), ApiError::invalid_args("bad"));
  EXPECT_EQ(answer_with(401, "").error().code, ErrorCode::UNAUTHORIZED);
  EXPECT_EQ(answer_with(503, "").error(), ApiError::server_error());
}

// Answers that only a raw server sends: what the mapping reads is the final answer's head.
struct RawAnswerCase {
  const char* name;
  std::string answer;
  ApiError error;
};

class RawAnswerMapping : public SendRequest, public ::testing::WithParamInterface<RawAnswerCase> {};

// The raw server plays this one answer for the single request, and the head it sends decides the
// error.
TEST_P(RawAnswerMapping, ReadsTheHeadOnly) {
  testing::RawHttpServer raw;
  raw.set_raw_answers({{GetParam().answer}});
  const RestClient rest{raw.base_url(), "tok"};
  const auto outcome =
      runtime::sync_wait(send_request(build_http_client(rest, REQUEST_TIMEOUT_SECS),
                                      {"GET", join_url(rest, "/v1/wallet"), {}, {}}, kItem));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), GetParam().error);
}

// With no Retry-After in the final head, the message falls back to 60 seconds.
const ApiError kRetryAfter60{"Rate limited. Retry after 60 seconds", ErrorCode::RATE_LIMITED};

// A Retry-After in a chunked trailer after the zero-length chunk is not a header, and neither is
// one in a 100 Continue before the final 429. Only one in the final head counts, so in
// HeaderBeforeTrailer the 5 wins over the trailer's 9.
const RawAnswerCase kRawAnswerCases[] = {
    {"TrailerIsNoHeader",
     "HTTP/1.1 429 Too Many Requests\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
     "0\r\nRetry-After: 9\r\n\r\n",
     kRetryAfter60},
    {"TrailerAfterBodyIsNoHeader",
     "HTTP/1.1 429 Too Many Requests\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
     "2\r\n{}\r\n0\r\nretry-after: 9\r\nX-Other: 1\r\n\r\n",
     kRetryAfter60},
    {"HeaderBeforeTrailer",
     "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 5\r\nTransfer-Encoding: chunked\r\n"
     "Connection: close\r\n\r\n0\r\nRetry-After: 9\r\n\r\n",
     {"Rate limited. Retry after 5 seconds", ErrorCode::RATE_LIMITED}},
    {"InterimAnswerHeadersLeftOut",
     "HTTP/1.1 100 Continue\r\nRetry-After: 7\r\n\r\n"
     "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
     kRetryAfter60},
};

INSTANTIATE_TEST_SUITE_P(Wire, RawAnswerMapping, ::testing::ValuesIn(kRawAnswerCases),
                         testing::case_name<RawAnswerCase>);

TEST_F(SendRequest, FailedSendIsServerError) {
  // A base URL that is not a URL makes the send fail before any answer arrives, and that failure
  // also maps to the server error.
  const RestClient rest{"not a url", ""};
  const auto outcome = runtime::sync_wait(
      send_request(build_http_client(rest, REQUEST_TIMEOUT_SECS),
                   {"GET", join_url(rest, "/health"), {}, {}}, ErrorCode::ITEM_NOT_FOUND));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), ApiError::server_error());
}

}  // namespace
}  // namespace tessary
