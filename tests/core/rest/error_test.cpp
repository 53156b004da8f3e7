/*
 * Tests ErrorCode and ApiError: each code's number and name, the one-byte size of the code, and
 * the fixed server-error message. It also tests how an error becomes JSON and display text.
 * to_json gives an object with error and then message, escaping special characters. display_text
 * and operator<< give the message alone and unescaped.
 */
#include "core/src/rest/error.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/cases.hpp"

namespace tessary {
namespace {

// One row ties a code to its number and to the text that both to_string and operator<< must
// produce.
struct CodeCase {
  const char* name;
  ErrorCode code;
  int value;
  const char* text;
};

class ErrorCodeNames : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ErrorCodeNames, MatchTheTable) {
  const CodeCase& row = GetParam();
  EXPECT_EQ(static_cast<int>(row.code), row.value);
  EXPECT_EQ(to_string(row.code), row.text);
  std::ostringstream os;
  os << row.code;
  EXPECT_EQ(os.str(), row.text);
}

// The codes run from 0 to 10 in this order; reordering the enum changes the numbers checked here.
const CodeCase kCodeCases[] = {
    {"InvalidArgs", ErrorCode::INVALID_ARGS, 0, "INVALID_ARGS"},
    {"Unauthorized", ErrorCode::UNAUTHORIZED, 1, "UNAUTHORIZED"},
    {"InsufficientScope", ErrorCode::INSUFFICIENT_SCOPE, 2, "INSUFFICIENT_SCOPE"},
    {"Forbidden", ErrorCode::FORBIDDEN, 3, "FORBIDDEN"},
    {"AgentSandboxLimit", ErrorCode::AGENT_SANDBOX_LIMIT, 4, "AGENT_SANDBOX_LIMIT"},
    {"InsufficientBalance", ErrorCode::INSUFFICIENT_BALANCE, 5, "INSUFFICIENT_BALANCE"},
    {"RateLimited", ErrorCode::RATE_LIMITED, 6, "RATE_LIMITED"},
    {"ItemNotFound", ErrorCode::ITEM_NOT_FOUND, 7, "ITEM_NOT_FOUND"},
    {"OrderNotFound", ErrorCode::ORDER_NOT_FOUND, 8, "ORDER_NOT_FOUND"},
    {"ConversationNotFound", ErrorCode::CONVERSATION_NOT_FOUND, 9, "CONVERSATION_NOT_FOUND"},
    {"ServerError", ErrorCode::SERVER_ERROR, 10, "SERVER_ERROR"},
};

INSTANTIATE_TEST_SUITE_P(Code, ErrorCodeNames, ::testing::ValuesIn(kCodeCases),
                         testing::case_name<CodeCase>);

TEST(ApiError, CodeIsOneByte) {
  EXPECT_EQ(sizeof(ErrorCode), 1u);
}

TEST(ApiError, ServerErrorJson) {
  const ApiError error = ApiError::server_error();
  EXPECT_EQ(error.code, ErrorCode::SERVER_ERROR);
  // 34 is the length of "Platform error. Please retry later".
  EXPECT_EQ(error.message.size(), 34u);
  EXPECT_EQ(write_json(error.to_json()),
            R"({"error":"SERVER_ERROR","message":"Platform error. Please retry later"})");
}

TEST(ApiError, NotFoundJsonPutsErrorFirst) {
  const ApiError item{"Item not found or delisted", ErrorCode::ITEM_NOT_FOUND};
  EXPECT_EQ(write_json(item.to_json()),
            R"({"error":"ITEM_NOT_FOUND","message":"Item not found or delisted"})");
  const ApiError order{"Order not found", ErrorCode::ORDER_NOT_FOUND};
  EXPECT_EQ(write_json(order.to_json()),
            R"({"error":"ORDER_NOT_FOUND","message":"Order not found"})");
}

TEST(ApiError, JsonHasExactlyTwoMembers) {
  const ApiError error = ApiError::invalid_args("missing or invalid item_id");
  const Json json = error.to_json();
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json.size(), 2u);
  EXPECT_EQ(error, ApiError::invalid_args("missing or invalid item_id"));  // left unchanged
}

TEST(ApiError, InvalidArgsKeepsDetailUnchanged) {
  const ApiError error = ApiError::invalid_args("missing or invalid {}");
  EXPECT_EQ(error.code, ErrorCode::INVALID_ARGS);
  // The detail is appended as given. Braces are not treated as a format field, and an empty detail
  // leaves the prefix with its trailing space.
  EXPECT_EQ(error.message, "Invalid arguments: missing or invalid {}");
  EXPECT_EQ(ApiError::invalid_args("").message, "Invalid arguments: ");
}

TEST(ApiError, DisplayTextIsTheWholeMessageOnly) {
  const ApiError error = ApiError::invalid_args("missing or invalid order_id");
  EXPECT_EQ(error.display_text(), "Invalid arguments: missing or invalid order_id");
  std::ostringstream os;
  os << error;
  EXPECT_EQ(os.str(), error.display_text());
  EXPECT_EQ(os.str().find("INVALID_ARGS"), std::string::npos);
}

TEST(ApiError, SpecialCharactersEscapedInJsonOnly) {
  const std::string message = std::string("say \"hi\" \\ tab\there\nnul") + '\0' + "\x01";
  const ApiError error{message, ErrorCode::FORBIDDEN};
  EXPECT_EQ(error.display_text(), message);
  EXPECT_EQ(write_json(error.to_json()),
            R"({"error":"FORBIDDEN","message":"say \"hi\" \\ tab\there\nnul\u0000\u0001"})");
}

TEST(ApiError, UnproducedCodeStillRenders) {
  // A code built from the number 5 still renders by its table name.
  const ApiError error{"Insufficient balance", static_cast<ErrorCode>(5)};
  EXPECT_EQ(write_json(error.to_json()),
            R"({"error":"INSUFFICIENT_BALANCE","message":"Insufficient balance"})");
}

}  // namespace
}  // namespace tessary
