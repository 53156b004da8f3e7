/*
 * Checks how classify_line sorts single input lines and that the envelope writers produce exact
 * bytes. A table of named lines runs through handling_of, which merges the classifier's kind with
 * is_skipped_line into one five-way outcome, so each row states a single expected result. Two
 * plain tests then check that the id keeps its string or integer form, that method and params come
 * through, and that response_line and error_line write their members in a fixed order with
 * escaping and a newline.
 */
#include "mcp/src/jsonrpc.hpp"

#include <gtest/gtest.h>

#include "mcp/src/skip_rule.hpp"
#include "tests/support/cases.hpp"

namespace tessary::mcp {
namespace {

// Skipped and Unusable both come from MessageKind::NotJsonRpc; only is_skipped_line tells them
// apart.
enum class Handling { Request, Notification, Response, Skipped, Unusable };

// The three JSON-RPC kinds map straight across, while NotJsonRpc breaks out of the switch and
// reaches the skip check.
Handling handling_of(std::string_view line) {
  const Message message = classify_line(line);
  switch (message.kind) {
    case MessageKind::Request:
      return Handling::Request;
    case MessageKind::Notification:
      return Handling::Notification;
    case MessageKind::Response:
      return Handling::Response;
    case MessageKind::NotJsonRpc:
      break;
  }
  // Reached only for NotJsonRpc, since every other case returns inside the switch.
  return is_skipped_line(message) ? Handling::Skipped : Handling::Unusable;
}

// One table row: name becomes the generated test name through case_name, line is the raw input and
// expected the outcome.
struct LineRow {
  std::string_view name;
  std::string_view line;
  Handling expected;
};
// Prints only the row name, so gtest reports a failing case by name instead of dumping the
// struct's bytes.
void PrintTo(const LineRow& row, std::ostream* os) {
  *os << row.name;
}

class LineHandling : public ::testing::TestWithParam<LineRow> {};

TEST_P(LineHandling, ClassifiesLine) {
  // The line is streamed into the failure message so a mismatch shows the input behind it.
  EXPECT_EQ(handling_of(GetParam().line), GetParam().expected) << GetParam().line;
}

// Ids decide requests: a JSON integer from -9223372036854775808 to 9223372036854775807 keeps a
// method line a Request, while 9223372036854775808, 1.0, 1.5, null or true turn it into a
// Notification and make a response Unusable. Among lines that are not JSON-RPC, an unknown method
// without an id is Skipped; with an id, notifications/vendor is still Skipped but vendor/thing is
// Unusable. Standard names and non-string methods stay Unusable, and "Ping" is Skipped because
// names match case by case.
const LineRow kLines[] = {
    {"RequestWithIntegerId", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", Handling::Request},
    {"RequestWithStringId", R"({"jsonrpc":"2.0","id":"abc","method":"ping"})", Handling::Request},
    {"RequestWithNegativeId", R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"x"})",
     Handling::Request},
    {"RequestWithLargestId", R"({"jsonrpc":"2.0","id":9223372036854775807,"method":"x"})",
     Handling::Request},
    {"IdAboveInt64IsNotification", R"({"jsonrpc":"2.0","id":9223372036854775808,"method":"ping"})",
     Handling::Notification},
    {"FractionalIdIsNotification", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
     Handling::Notification},
    {"IntegralDoubleIdIsNotification", R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})",
     Handling::Notification},
    {"NullIdIsNotification", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
     Handling::Notification},
    {"BooleanIdIsNotification", R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
     Handling::Notification},
    {"NotificationWithoutId", R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
     Handling::Notification},
    {"UnknownNotificationIsHandled", R"({"jsonrpc":"2.0","method":"vendor/thing"})",
     Handling::Notification},
    {"ClientResult", R"({"jsonrpc":"2.0","id":1,"result":{}})", Handling::Response},
    {"ClientError", R"({"jsonrpc":"2.0","id":"a","error":{"code":1,"message":"m"}})",
     Handling::Response},
    {"ResponseWithNullIdIsUnusable", R"({"jsonrpc":"2.0","id":null,"result":{}})",
     Handling::Unusable},
    {"ResponseWithFractionalIdIsUnusable", R"({"jsonrpc":"2.0","id":2.5,"result":{}})",
     Handling::Unusable},
    {"WhitespaceAroundValue", " \t{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r ",
     Handling::Request},
    {"EmptyLine", "", Handling::Unusable},
    {"BlanksOnly", "   ", Handling::Unusable},
    {"NotJson", "hello", Handling::Unusable},
    {"Batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", Handling::Unusable},
    {"NumberValue", "42", Handling::Unusable},
    {"MissingJsonrpc", R"({"id":1,"method":"ping"})", Handling::Unusable},
    {"WrongJsonrpc", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", Handling::Unusable},
    {"JsonrpcNumber", R"({"jsonrpc":2.0,"id":1,"method":"ping"})", Handling::Unusable},
    {"MethodNotString", R"({"jsonrpc":"2.0","id":1,"method":5})", Handling::Unusable},
    {"NoMethodNoResult", R"({"jsonrpc":"2.0","id":1})", Handling::Unusable},
    {"InvalidUtf8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}", Handling::Unusable},
    {"TrailingGarbage", R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)", Handling::Unusable},
    // The skip rule: not JSON-RPC, but a string method outside the protocol's standard names.
    {"SkipsUnknownMethodWithoutId", R"({"method":"vendor/thing"})", Handling::Skipped},
    {"SkipsUnknownNotificationWithoutJsonrpc", R"({"method":"notifications/vendor"})",
     Handling::Skipped},
    {"SkipsWrongVersionUnknownMethod", R"({"jsonrpc":"1.0","method":"vendor/thing"})",
     Handling::Skipped},
    {"SkipsUnknownNotificationWithId", R"({"id":1,"method":"notifications/vendor"})",
     Handling::Skipped},
    {"NullIdUnknownMethodIsNotification", R"({"jsonrpc":"2.0","id":null,"method":"x"})",
     Handling::Notification},
    {"StandardRequestWithoutJsonrpcIsUnusable", R"({"method":"ping"})", Handling::Unusable},
    {"ClientRequestMethodWithoutJsonrpcIsUnusable", R"({"method":"sampling/createMessage"})",
     Handling::Unusable},
    {"StandardNotificationWithoutJsonrpcIsUnusable", R"({"method":"notifications/cancelled"})",
     Handling::Unusable},
    {"UnknownRequestMethodWithIdIsUnusable", R"({"id":1,"method":"vendor/thing"})",
     Handling::Unusable},
    {"StandardNotificationWithIdIsUnusable", R"({"id":1,"method":"notifications/initialized"})",
     Handling::Unusable},
    {"MethodCaseMattersForSkip", R"({"method":"Ping"})", Handling::Skipped},
    {"NonStringMethodIsUnusable", R"({"method":1})", Handling::Unusable},
};
INSTANTIATE_TEST_SUITE_P(Lines, LineHandling, ::testing::ValuesIn(kLines),
                         testing::case_name<LineRow>);

// The string "7" and the integer 7 give different RequestId alternatives. params() is null when
// the line has no params member and points at the parsed object when it has one.
TEST(ClassifyLine, KeepsIdFormAndMethod) {
  const Message text_id = classify_line(R"({"jsonrpc":"2.0","id":"7","method":"tools/list"})");
  EXPECT_EQ(text_id.id, RequestId(std::string("7")));
  EXPECT_EQ(text_id.method, "tools/list");
  EXPECT_EQ(text_id.params(), nullptr);
  const Message number_id =
      classify_line(R"({"jsonrpc":"2.0","id":7,"method":"x","params":{"a":1}})");
  EXPECT_EQ(number_id.id, RequestId(std::int64_t{7}));
  ASSERT_NE(number_id.params(), nullptr);
  EXPECT_EQ(*number_id.params(), Json::parse(R"({"a":1})"));
}

// The expected bytes fix the member order: jsonrpc, id, then result or error, with code before
// message. Quotes and newlines inside the id and message come out escaped. METHOD_NOT_FOUND is
// written as -32601, the result text "{}" is copied in unchanged, and each envelope ends with one
// newline.
TEST(Envelopes, WriteMembersInProtocolOrder) {
  EXPECT_EQ(response_line(RequestId(std::int64_t{-3}), "{}"),
            "{\"jsonrpc\":\"2.0\",\"id\":-3,\"result\":{}}\n");
  EXPECT_EQ(error_line(RequestId(std::string("a\"b\n")), METHOD_NOT_FOUND, "x/\"y\""),
            "{\"jsonrpc\":\"2.0\",\"id\":\"a\\\"b\\n\",\"error\":{\"code\":-32601,"
            "\"message\":\"x/\\\"y\\\"\"}}\n");
}

}  // namespace
}  // namespace tessary::mcp
