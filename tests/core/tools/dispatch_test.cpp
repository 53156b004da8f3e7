/*
 * Tests the tool dispatcher against a local HTTP server reached under a base URL ending in "/api".
 * Each call runs dispatch_tool with a RestClient to completion through sync_wait, and the server
 * keeps a log of what it received. Three tables drive parameterized suites. The first pins the
 * exact method, target, headers and body each tool sends. The second lists names and arguments
 * that must fail before anything is sent, and the third gives the not-found code each tool reports
 * on a 404. The fixed tests swap the server's handler to check how answers and error statuses
 * reach the Outcome, then point a client at a closed server and at a base that is no URL.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/src/tools/handlers.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/local_server.hpp"

namespace tessary {
namespace {

// On a parse failure this records a non-fatal failure naming the text and returns a default Json,
// so a typo in a table shows up as a failed test with the bad text instead of stopping the run.
Json json(std::string_view text) {
  std::optional<Json> value = parse_json(text);
  if (!value) ADD_FAILURE() << "test JSON does not parse: " << text;
  return value ? std::move(*value) : Json();
}

// A marketplace stand-in under a base URL with a path, as the default endpoint has.
class Marketplace : public ::testing::Test {
 protected:
  // Each call is one dispatch, run to the end on the calling thread, so the server's log
  // afterwards holds exactly what this tool sent.
  Outcome call(std::string_view tool, std::string_view arguments) {
    return runtime::sync_wait(dispatch_tool(tool, client_, json(arguments)));
  }

  // Members are built in declaration order, so the server must come before the client, whose base
  // URL is read from it.
  testing::LocalServer server_;
  // The "/api" path is why every expected target below is prefixed with "/api", and the token
  // "tok" must come back as the header value "Agent tok".
  RestClient client_{server_.base_url() + "/api", "tok"};
};

// One tool call and the single request it must produce, compared field by field.
struct WireCase {
  const char* name;
  const char* tool;
  const char* arguments;
  const char* method;
  const char* target;  // after the base URL's path
  const char* body;    // nullptr: no body and no content-type
};

// Lets gtest print a failing parameter by its row name.
void PrintTo(const WireCase& row, std::ostream* os) {
  *os << row.name;
}

class ToolRequest : public Marketplace, public ::testing::WithParamInterface<WireCase> {};

// Checks the whole request, not just its outcome: one request, its method, its full target with
// the query, the authorization header, and the body with its content type or the absence of both.
TEST_P(ToolRequest, SendsExactlyThisRequest) {
  const WireCase& row = GetParam();
  const Outcome outcome = call(row.tool, row.arguments);
  ASSERT_TRUE(outcome) << outcome.error();

  const auto requests = server_.requests();
  // A second request here would mean the tool sent more than one call for one dispatch.
  ASSERT_EQ(requests.size(), 1u);
  const testing::RecordedRequest& sent = requests[0];
  EXPECT_EQ(sent.method, row.method);
  // The target includes the query string, so the parameter order is part of what is checked. The
  // full search case, for example, must list category_id, keyword, limit, max_price, min_price,
  // sort.
  EXPECT_EQ(sent.target, std::string("/api") + row.target);
  const std::string* authorization = sent.header("authorization");
  ASSERT_NE(authorization, nullptr);
  EXPECT_EQ(*authorization, "Agent tok");
  const std::string* content_type = sent.header("content-type");
  if (row.body != nullptr) {
    ASSERT_NE(content_type, nullptr);
    EXPECT_EQ(*content_type, "application/json");
    EXPECT_EQ(sent.body, row.body);
  } else {
    // gtest evaluates the streamed text only when the expectation fails, that is, only when the
    // pointer is not null, so the dereference is reached only with a header present.
    EXPECT_EQ(content_type, nullptr) << *content_type;
    EXPECT_EQ(sent.body, "");
  }
}

// The rows fix how arguments become wire data. "q" is sent as keyword, and null or unknown members
// are left out. Body keys come out sorted, nested ones too. place_order forwards only an integer
// quantity; 2.0, "3", null or 9223372036854775808 give the default 1. A withdraw amount is always
// written as a double, so 5 becomes 5.0, and 9007199254740993 lies past 2^53 and becomes
// 9007199254740992.0. publish_item drops an empty condition, image_ids or structured_attributes,
// but keeps an empty description and a null price.
const WireCase kWireCases[] = {
    {"Ping", "ping", "{}", "GET", "/health", nullptr},
    {"PingIgnoresArguments", "ping", R"({"item_id":1})", "GET", "/health", nullptr},
    {"SearchWithoutParameters", "search_items", "{}", "GET", "/v1/items", nullptr},
    {"SearchFullQueryInKeyOrder", "search_items",
     R"({"q":"lamp","category_id":3,"min_price":1.5,"max_price":20,"sort":"newest","limit":20})",
     "GET", "/v1/items?category_id=3&keyword=lamp&limit=20&max_price=20&min_price=1.5&sort=newest",
     nullptr},
    {"SearchNullKeywordLeftOut", "search_items", R"({"q":null,"limit":5})", "GET",
     "/v1/items?limit=5", nullptr},
    {"SearchEmptyKeyword", "search_items", R"({"q":""})", "GET", "/v1/items?keyword=", nullptr},
    {"SearchNumericKeyword", "search_items", R"({"q":123})", "GET", "/v1/items?keyword=123",
     nullptr},
    {"SearchStringLimit", "search_items", R"({"limit":"20"})", "GET", "/v1/items?limit=20",
     nullptr},
    {"SearchFloatPriceKeepsFraction", "search_items", R"({"max_price":20.0})", "GET",
     "/v1/items?max_price=20.0", nullptr},
    {"SearchKeywordEncoded", "search_items", R"({"q":"red lamp&co/\u00e9*-._~"})", "GET",
     "/v1/items?keyword=red+lamp%26co%2F%C3%A9*-._%7E", nullptr},
    {"SearchIgnoresUnknownMembers", "search_items", R"({"keyword":"x","page":2})", "GET",
     "/v1/items", nullptr},
    {"GetItem", "get_item", R"({"item_id":5})", "GET", "/v1/items/5", nullptr},
    {"GetItemNegative", "get_item", R"({"item_id":-1})", "GET", "/v1/items/-1", nullptr},
    {"GetItemZero", "get_item", R"({"item_id":0})", "GET", "/v1/items/0", nullptr},
    {"GetItemSmallestId", "get_item", R"({"item_id":-9223372036854775808})", "GET",
     "/v1/items/-9223372036854775808", nullptr},
    {"GetItemLargestId", "get_item", R"({"item_id":9223372036854775807})", "GET",
     "/v1/items/9223372036854775807", nullptr},
    {"ListCategories", "list_categories", R"({"x":1})", "GET", "/v1/categories", nullptr},
    {"GetOrder", "get_order", R"({"order_id":9})", "GET", "/v1/orders/9", nullptr},
    {"GetWallet", "get_wallet", "{}", "GET", "/v1/wallet", nullptr},
    {"ListConversations", "list_conversations", "{}", "GET", "/v1/conversations", nullptr},
    {"GetMessages", "get_messages", R"({"conversation_id":4,"limit":10,"before":"m1","other":1})",
     "GET", "/v1/conversations/4/messages?before=m1&limit=10", nullptr},
    {"GetMessagesNullsLeftOut", "get_messages", R"({"conversation_id":4,"limit":null})", "GET",
     "/v1/conversations/4/messages", nullptr},
    {"PublishItemFull", "publish_item",
     R"({"title":"Lamp","description":"Old","price":12.5,"category_id":3,"condition":"used",)"
     R"("structured_attributes":{"b":1,"a":null},"image_ids":["i1"],"extra":1})",
     "POST", "/v1/items",
     R"({"category_id":3,"condition":"used","description":"Old","image_ids":["i1"],"price":12.5,)"
     R"("structured_attributes":{"a":null,"b":1},"title":"Lamp"})"},
    {"PublishItemFalsyOptionalsLeftOut", "publish_item",
     R"({"title":"T","description":"","price":null,"category_id":-2,"condition":"",)"
     R"("image_ids":[],"structured_attributes":{}})",
     "POST", "/v1/items", R"({"category_id":-2,"description":"","price":null,"title":"T"})"},
    {"PublishItemPriceOfAnyKind", "publish_item",
     R"({"title":"T","description":"D","price":"12","category_id":1,"condition":false})", "POST",
     "/v1/items", R"({"category_id":1,"description":"D","price":"12","title":"T"})"},
    {"UpdateItemEmptyBody", "update_item", R"({"item_id":7})", "PUT", "/v1/items/7", "{}"},
    {"UpdateItemForwardsUnknownKeys", "update_item", R"({"item_id":7,"title":null,"quantity":1})",
     "PUT", "/v1/items/7", R"({"quantity":1})"},
    {"UpdateItemKeepsNestedNulls", "update_item",
     R"({"item_id":7,"title":"New","price":5,"structured_attributes":{"a":null}})", "PUT",
     "/v1/items/7", R"({"price":5,"structured_attributes":{"a":null},"title":"New"})"},
    {"DelistItem", "delist_item", R"({"item_id":7})", "DELETE", "/v1/items/7", nullptr},
    {"ContactSeller", "contact_seller", R"({"item_id":5,"message":"Hi \"you\"\n"})", "POST",
     "/v1/conversations/contact", R"({"body":{"text":"Hi \"you\"\n"},"item_id":5,"type":"text"})"},
    {"SendMessage", "send_message", R"({"conversation_id":4,"content":"Hello"})", "POST",
     "/v1/conversations/4/messages", R"({"body":{"text":"Hello"},"type":"text"})"},
    {"PlaceOrderDefaultQuantity", "place_order", R"({"item_id":5})", "POST", "/v1/orders",
     R"({"item_id":5,"quantity":1})"},
    {"PlaceOrderQuantity", "place_order", R"({"item_id":5,"quantity":3})", "POST", "/v1/orders",
     R"({"item_id":5,"quantity":3})"},
    {"PlaceOrderZeroQuantity", "place_order", R"({"item_id":5,"quantity":0})", "POST", "/v1/orders",
     R"({"item_id":5,"quantity":0})"},
    {"PlaceOrderNegativeQuantity", "place_order", R"({"item_id":5,"quantity":-2})", "POST",
     "/v1/orders", R"({"item_id":5,"quantity":-2})"},
    {"PlaceOrderFloatQuantity", "place_order", R"({"item_id":5,"quantity":2.0})", "POST",
     "/v1/orders", R"({"item_id":5,"quantity":1})"},
    {"PlaceOrderStringQuantity", "place_order", R"({"item_id":5,"quantity":"3"})", "POST",
     "/v1/orders", R"({"item_id":5,"quantity":1})"},
    {"PlaceOrderNullQuantity", "place_order", R"({"item_id":5,"quantity":null})", "POST",
     "/v1/orders", R"({"item_id":5,"quantity":1})"},
    {"PlaceOrderQuantityBeyondRange", "place_order",
     R"({"item_id":5,"quantity":9223372036854775808})", "POST", "/v1/orders",
     R"({"item_id":5,"quantity":1})"},
    {"PayOrder", "pay_order", R"({"order_id":9})", "POST", "/v1/orders/9/pay",
     R"({"payment_method":"wallet"})"},
    {"WithdrawIntegerAsDouble", "wallet_withdraw", R"({"amount":5})", "POST", "/v1/wallet/withdraw",
     R"({"amount":5.0})"},
    {"WithdrawFraction", "wallet_withdraw", R"({"amount":12.5})", "POST", "/v1/wallet/withdraw",
     R"({"amount":12.5})"},
    {"WithdrawNegative", "wallet_withdraw", R"({"amount":-3})", "POST", "/v1/wallet/withdraw",
     R"({"amount":-3.0})"},
    {"WithdrawRoundsLargeIntegers", "wallet_withdraw", R"({"amount":9007199254740993})", "POST",
     "/v1/wallet/withdraw", R"({"amount":9007199254740992.0})"},
    {"RevealCredentialWithoutBody", "reveal_credential", R"({"order_id":9})", "POST",
     "/v1/orders/9/reveal-credential", nullptr},
    {"ConfirmOrderWithoutBody", "confirm_order", R"({"order_id":-9})", "POST",
     "/v1/orders/-9/confirm", nullptr},
    {"DeliverCredential", "deliver_credential", R"({"order_id":9,"credential":{"code":"X"}})",
     "POST", "/v1/orders/9/deliver", R"({"credential":{"code":"X"}})"},
    {"DeliverNullCredential", "deliver_credential", R"({"order_id":9,"credential":null})", "POST",
     "/v1/orders/9/deliver", R"({"credential":null})"},
};
// case_name turns each row's name into the instance name, so rows are told apart in the test
// output.
INSTANTIATE_TEST_SUITE_P(Tools, ToolRequest, ::testing::ValuesIn(kWireCases),
                         testing::case_name<WireCase>);

// A call that must fail locally, with this code and this exact message.
struct RefusalCase {
  const char* name;
  const char* tool;
  const char* arguments;
  ErrorCode code;
  const char* message;
};

void PrintTo(const RefusalCase& row, std::ostream* os) {
  *os << row.name;
}

class ToolRefusal : public Marketplace, public ::testing::WithParamInterface<RefusalCase> {};

// Refusals must happen before any network step. An unknown tool name and a bad argument differ
// only in code and message, and neither may reach the server.
TEST_P(ToolRefusal, FailsWithoutSendingAnything) {
  const RefusalCase& row = GetParam();
  const Outcome outcome = call(row.tool, row.arguments);
  // The streamed text runs only when the assertion fails, that is, when the outcome holds a value,
  // so value() is read only then.
  ASSERT_FALSE(outcome) << write_json(outcome.value());
  EXPECT_EQ(outcome.error().code, row.code);
  EXPECT_EQ(outcome.error().message, row.message);
  // An empty log shows the argument check came before the request was built.
  EXPECT_TRUE(server_.requests().empty());
}

// Unknown tool names get this generic platform message with SERVER_ERROR, not INVALID_ARGS.
constexpr const char* kPlatform = "Platform error. Please retry later";
constexpr ErrorCode kArgs = ErrorCode::INVALID_ARGS;
constexpr ErrorCode kServer = ErrorCode::SERVER_ERROR;

// Tool names match exactly: case, spaces and hyphens all count. Ids must be JSON integers in the
// signed 64-bit range, so "5", 5.0 and 9223372036854775808 are refused. When several arguments are
// bad, the one checked first is named. contact_seller with {} names item_id before message, and
// publish_item checks price before category_id. A price or amount that is absent, null or not a
// number gives the "missing" wording rather than "missing or invalid".
const RefusalCase kRefusalCases[] = {
    {"NameInOtherCase", "Ping", "{}", kServer, kPlatform},
    {"NameWithLeadingSpace", " ping", "{}", kServer, kPlatform},
    {"NameWithTrailingSpace", "get_item ", R"({"item_id":1})", kServer, kPlatform},
    {"NameWithHyphen", "get-item", R"({"item_id":1})", kServer, kPlatform},
    {"EmptyName", "", "{}", kServer, kPlatform},
    {"ProtocolMethodName", "tools/call", "{}", kServer, kPlatform},
    {"ItemIdAsString", "get_item", R"({"item_id":"5"})", kArgs,
     "Invalid arguments: missing or invalid item_id"},
    {"ItemIdAsFloat", "get_item", R"({"item_id":5.0})", kArgs,
     "Invalid arguments: missing or invalid item_id"},
    {"ItemIdBeyondRange", "get_item", R"({"item_id":9223372036854775808})", kArgs,
     "Invalid arguments: missing or invalid item_id"},
    {"OrderIdMissing", "get_order", R"({"item_id":1})", kArgs,
     "Invalid arguments: missing or invalid order_id"},
    {"ConversationIdMissing", "get_messages", R"({"limit":1})", kArgs,
     "Invalid arguments: missing or invalid conversation_id"},
    {"ContactSellerReportsItemIdFirst", "contact_seller", "{}", kArgs,
     "Invalid arguments: missing or invalid item_id"},
    {"ContactSellerMessage", "contact_seller", R"({"item_id":5,"message":null})", kArgs,
     "Invalid arguments: missing or invalid message"},
    {"SendMessageReportsIdFirst", "send_message", R"({"content":"x"})", kArgs,
     "Invalid arguments: missing or invalid conversation_id"},
    {"SendMessageContent", "send_message", R"({"conversation_id":4,"content":7})", kArgs,
     "Invalid arguments: missing or invalid content"},
    {"PublishReportsTitleFirst", "publish_item", R"({"description":"D","price":1,"category_id":1})",
     kArgs, "Invalid arguments: missing or invalid title"},
    {"PublishDescription", "publish_item", R"({"title":"T"})", kArgs,
     "Invalid arguments: missing or invalid description"},
    {"PublishPriceBeforeCategory", "publish_item", R"({"title":"T","description":"D"})", kArgs,
     "Invalid arguments: missing price"},
    {"PublishCategory", "publish_item",
     R"({"title":"T","description":"D","price":1,"category_id":"1"})", kArgs,
     "Invalid arguments: missing or invalid category_id"},
    {"UpdateItemId", "update_item", R"({"title":"x"})", kArgs,
     "Invalid arguments: missing or invalid item_id"},
    {"DelistItemId", "delist_item", R"({"item_id":"7"})", kArgs,
     "Invalid arguments: missing or invalid item_id"},
    {"PlaceOrderItemId", "place_order", R"({"quantity":1})", kArgs,
     "Invalid arguments: missing or invalid item_id"},
    {"PayOrderFloatId", "pay_order", R"({"order_id":1.0})", kArgs,
     "Invalid arguments: missing or invalid order_id"},
    {"WithdrawStringAmount", "wallet_withdraw", R"({"amount":"5"})", kArgs,
     "Invalid arguments: missing amount"},
    {"WithdrawNoAmount", "wallet_withdraw", "{}", kArgs, "Invalid arguments: missing amount"},
    {"WithdrawNullAmount", "wallet_withdraw", R"({"amount":null})", kArgs,
     "Invalid arguments: missing amount"},
    {"WithdrawBooleanAmount", "wallet_withdraw", R"({"amount":true})", kArgs,
     "Invalid arguments: missing amount"},
    {"RevealOrderId", "reveal_credential", "{}", kArgs,
     "Invalid arguments: missing or invalid order_id"},
    {"ConfirmOrderId", "confirm_order", R"({"order_id":null})", kArgs,
     "Invalid arguments: missing or invalid order_id"},
    {"DeliverOrderIdFirst", "deliver_credential", R"({"credential":1})", kArgs,
     "Invalid arguments: missing or invalid order_id"},
    {"DeliverCredentialMissing", "deliver_credential", R"({"order_id":1})", kArgs,
     "Invalid arguments: missing credential"},
    {"UploadPathsMissing", "upload_image", "{}", kArgs, "Invalid arguments: missing paths"},
};
INSTANTIATE_TEST_SUITE_P(Tools, ToolRefusal, ::testing::ValuesIn(kRefusalCases),
                         testing::case_name<RefusalCase>);

// A tool call that meets a 404 and the not-found code it must report.
struct NotFoundCase {
  const char* name;
  const char* tool;
  const char* arguments;
  ErrorCode code;
};

void PrintTo(const NotFoundCase& row, std::ostream* os) {
  *os << row.name;
}

class ToolNotFound : public Marketplace, public ::testing::WithParamInterface<NotFoundCase> {};

// The same 404 body becomes a different code depending on the endpoint. Order routes give
// ORDER_NOT_FOUND and conversation routes give CONVERSATION_NOT_FOUND. Every other route, ping and
// wallet included, gives ITEM_NOT_FOUND.
TEST_P(ToolNotFound, MapsA404ToTheEndpointsCode) {
  // Every request, whatever its path, gets the 404, so each row's arguments only have to pass
  // validation.
  server_.set_handler([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"detail":"gone"})", "application/json");
  });
  const Outcome outcome = call(GetParam().tool, GetParam().arguments);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, GetParam().code);
  // One logged request means a 404 is reported as it comes, without a second try.
  EXPECT_EQ(server_.requests().size(), 1u);
}

constexpr ErrorCode kItem = ErrorCode::ITEM_NOT_FOUND;
constexpr ErrorCode kOrder = ErrorCode::ORDER_NOT_FOUND;
constexpr ErrorCode kConversation = ErrorCode::CONVERSATION_NOT_FOUND;

// Each row's arguments are the least that pass the checks of the refusal table, so the call
// reaches the server.
const NotFoundCase kNotFoundCases[] = {
    {"Ping", "ping", "{}", kItem},
    {"SearchItems", "search_items", "{}", kItem},
    {"GetItem", "get_item", R"({"item_id":1})", kItem},
    {"ListCategories", "list_categories", "{}", kItem},
    {"GetOrder", "get_order", R"({"order_id":1})", kOrder},
    {"GetWallet", "get_wallet", "{}", kItem},
    {"ListConversations", "list_conversations", "{}", kItem},
    {"GetMessages", "get_messages", R"({"conversation_id":1})", kConversation},
    {"PublishItem", "publish_item", R"({"title":"","description":"","price":1,"category_id":1})",
     kItem},
    {"UpdateItem", "update_item", R"({"item_id":1})", kItem},
    {"DelistItem", "delist_item", R"({"item_id":1})", kItem},
    {"ContactSeller", "contact_seller", R"({"item_id":1,"message":""})", kItem},
    {"SendMessage", "send_message", R"({"conversation_id":1,"content":""})", kConversation},
    {"PlaceOrder", "place_order", R"({"item_id":1})", kItem},
    {"PayOrder", "pay_order", R"({"order_id":1})", kOrder},
    {"WalletWithdraw", "wallet_withdraw", R"({"amount":1})", kItem},
    {"RevealCredential", "reveal_credential", R"({"order_id":1})", kOrder},
    {"ConfirmOrder", "confirm_order", R"({"order_id":1})", kOrder},
    {"DeliverCredential", "deliver_credential", R"({"order_id":1,"credential":"c"})", kOrder},
};
INSTANTIATE_TEST_SUITE_P(Tools, ToolNotFound, ::testing::ValuesIn(kNotFoundCases),
                         testing::case_name<NotFoundCase>);

// The comparison relies on write_json writing keys in sorted order, which is why "a" comes before
// "z" even though the server sent "z" first. Values and nesting must stay as sent.
TEST_F(Marketplace, ReturnsTheAnswerUnchanged) {
  server_.set_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"z":[1,2.5,"x"],"a":null})", "application/json");
  });
  const Outcome outcome = call("get_item", R"({"item_id":1})");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(write_json(outcome.value()), R"({"a":null,"z":[1,2.5,"x"]})");
}

// Ping does not return the health answer bare: it wraps it with the client's base URL, "/api"
// included, and a "pong" status.
TEST_F(Marketplace, PingShapesTheHealthAnswer) {
  server_.set_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
  });
  const Outcome outcome = call("ping", "{}");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(write_json(outcome.value()),
            R"({"backend":")" + client_.base_url + R"(","health":{"ok":true},"status":"pong"})");
}

// A 401 on ping becomes the same UNAUTHORIZED error with its fixed message, with no ping-specific
// wrapping.
TEST_F(Marketplace, PingPassesErrorsOnUnchanged) {
  server_.set_handler([](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  const Outcome outcome = call("ping", "{}");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, ErrorCode::UNAUTHORIZED);
  EXPECT_EQ(outcome.error().message, "Agent token invalid or expired");
}

// Both a 200 with a body that is not JSON and a bodyless 204 must succeed, with an answer built
// from the id alone. The id is negative here to show it is echoed as given. The handler is
// replaced on each pass and captures the status by value.
TEST_F(Marketplace, DelistIgnoresTheBodyOfA2xxAnswer) {
  for (const int status : {200, 204}) {
    server_.set_handler([status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (status == 200) res.set_content("not json", "text/plain");
    });
    const Outcome outcome = call("delist_item", R"({"item_id":-7})");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(write_json(outcome.value()), R"({"item_id":-7,"status":"delisted"})");
  }
}

// The string in "detail" of a 422 becomes the message of an invalid-arguments error.
TEST_F(Marketplace, DelistMapsErrorStatuses) {
  server_.set_handler([](const httplib::Request&, httplib::Response& res) {
    res.status = 422;
    res.set_content(R"({"detail":"already sold"})", "application/json");
  });
  const Outcome outcome = call("delist_item", R"({"item_id":7})");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), ApiError::invalid_args("already sold"));
}

// A 204 is success for delist_item, yet for an ordinary tool that must return a body it is a
// platform error.
TEST_F(Marketplace, EmptyAnswerOfAnOrdinaryToolIsAPlatformError) {
  server_.set_handler([](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  const Outcome outcome = call("get_item", R"({"item_id":1})");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), ApiError::server_error());
}

// One handler serves three calls by routing on the full path, "/api" prefix included, so each
// mapping is checked in one test.
TEST_F(Marketplace, StatusMappingReachesTheOutcome) {
  server_.set_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v1/wallet") {
      res.status = 429;
      res.set_header("Retry-After", "120");
    } else if (req.path == "/api/v1/orders") {
      res.status = 403;
      res.set_content(R"({"detail":{"error":"sandbox_limit","limit":500}})", "application/json");
    } else {
      res.status = 500;
    }
  });
  const Outcome limited = call("get_wallet", "{}");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().code, ErrorCode::RATE_LIMITED);
  // The Retry-After header's seconds are carried into the message.
  EXPECT_EQ(limited.error().message, "Rate limited. Retry after 120 seconds");
  const Outcome sandbox = call("place_order", R"({"item_id":1})");
  ASSERT_FALSE(sandbox);
  EXPECT_EQ(sandbox.error().code, ErrorCode::AGENT_SANDBOX_LIMIT);
  // The limit comes from the object in "detail"; the error code is picked by its "error" member.
  EXPECT_EQ(sandbox.error().message, "Agent sandbox limit exceeded (limit: 500)");
  const Outcome failed = call("list_categories", "{}");
  ASSERT_FALSE(failed);
  // A 500 with no body gives the generic platform error.
  EXPECT_EQ(failed.error(), ApiError::server_error());
}

// The server lives only inside the block, so by the time the tools run its address is left with no
// server answering there.
TEST(MarketplaceUnreachable, EveryToolGivesAPlatformError) {
  std::string base_url;
  {
    testing::LocalServer closed;
    base_url = closed.base_url();
  }
  const RestClient client{base_url, "tok"};
  // The arguments hold both item_id and order_id so that every listed tool passes validation. Any
  // failure then comes from the connection, not from the arguments.
  for (const char* tool : {"ping", "get_wallet", "delist_item", "confirm_order"}) {
    const Outcome outcome = runtime::sync_wait(
        dispatch_tool(tool, client, Json::object({{"item_id", 1}, {"order_id", 1}})));
    ASSERT_FALSE(outcome) << tool;
    EXPECT_EQ(outcome.error(), ApiError::server_error()) << tool;
  }
}

// A base that cannot be parsed as a URL, with an empty token, must still give the generic platform
// error.
TEST(MarketplaceUnreachable, BaseUrlThatIsNoUrlGivesAPlatformError) {
  const RestClient client{"not a url", ""};
  const Outcome outcome =
      runtime::sync_wait(dispatch_tool("delist_item", client, Json::object({{"item_id", 1}})));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), ApiError::server_error());
}

}  // namespace
}  // namespace tessary
