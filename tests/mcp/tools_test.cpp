// tools/list and tools/call in process against a real marketplace stand-in on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/tools/registry.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/marketplace.hpp"
#include "tests/support/mcp_in_process.hpp"
#include "tests/support/mcp_lines.hpp"
#include "tests/support/request_gate.hpp"

namespace tessary::testing {
namespace {

// Builds the error text a refused call returns; for example refusal_text("payment:spend") gives
// {"error":"Insufficient scope. Required: payment:spend"}, which call_answer then wraps as the
// call's text.
std::string refusal_text(std::string_view scope) {
  return R"({"error":"Insufficient scope. Required: )" + std::string(scope) + R"("})";
}

// Keeps every recorded target in the order received, repeats included, so tests can compare the
// whole request sequence rather than a set.
std::vector<std::string> targets(const LocalServer& server) {
  std::vector<std::string> out;
  for (const auto& recorded : server.requests()) out.push_back(recorded.target);
  return out;
}

// Counts requests to the token path only; the listing test uses it to check that building the
// session fetched nothing yet.
std::size_t token_fetches(const LocalServer& server) {
  const auto all = targets(server);
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), kTokenPath));
}

// The server of a binary configured for `server` and the token "agent-token".
InProcessServer serving(const LocalServer& server) {
  // The token here is what the listing test expects back as "Agent agent-token" in the
  // Authorization header.
  return InProcessServer(server.base_url(), "agent-token");
}

// A marketplace whose token endpoint answers `status` with `body`; other paths answer from
// `bodies` (200) or {}.
LocalServer::Handler marketplace(int status, std::string body,
                                 std::map<std::string, std::string> bodies = {}) {
  // The handler owns moved copies of the status, body and map, so it outlives the arguments; only
  // the token endpoint gets the given status.
  return [status, body = std::move(body), bodies = std::move(bodies)](const httplib::Request& req,
                                                                      httplib::Response& res) {
    if (req.target == kTokenPath) {
      res.status = status;
      res.set_content(body, "application/json");
      return;
    }
    // The lookup is by exact target, so a path absent from `bodies` gets "{}".
    const auto found = bodies.find(req.target);
    res.set_content(found != bodies.end() ? found->second : "{}", "application/json");
  };
}

// ----- tools/list ------------------------------------------------------------------------

// The registry's golden records, one listed tool per line, guarded by the registry's own tests.
std::string golden_path() {
  // The path is built from TESSARY_SOURCE_DIR, so the file is read from the source tree, not the
  // build tree.
  return std::string(TESSARY_SOURCE_DIR) + "/tests/core/tools/golden/tools_all.json";
}

// The golden records as written, by name.
std::map<std::string, std::string> golden_records() {
  // Lines that fail to parse, are not objects, lack "name" or have a non-string name are skipped;
  // a repeated name keeps its later line.
  std::ifstream in(golden_path(), std::ios::binary);
  std::map<std::string, std::string> records;
  for (std::string line; std::getline(in, line);) {
    const auto record = parse_json(line);
    if (!record || !record->is_object() || !record->contains("name")) continue;
    const Json& name = (*record)["name"];
    // The raw line is stored, not a rewritten one, so the expected listing matches the golden text
    // byte for byte.
    if (name.is_string()) records[name.get<std::string>()] = line;
  }
  return records;
}

// Joins the records in the order of `names`; an empty list gives {"tools":[]}, and a name with no
// record becomes "<missing>", so the comparison fails and shows which.
std::string expected_listing(const std::vector<std::string_view>& names) {
  const auto records = golden_records();
  std::string out = R"({"tools":[)";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ',';
    const auto found = records.find(std::string(names[i]));
    out += found != records.end() ? found->second : "<missing>";
  }
  return out + "]}";
}

// The set keeps each scope once, sorted, however many tools share it, so the token answer grants
// every scope the registry uses.
std::string all_scopes_answer() {
  std::set<std::string> scopes;
  for (const auto& tool : all_tools()) scopes.insert(std::string(tool.required_scope));
  Json answer = {{"scopes", Json::array()}};
  for (const auto& scope : scopes) answer["scopes"].push_back(scope);
  return write_json(answer);
}

// Registry order, which the all-scopes test expects the listing to follow.
std::vector<std::string_view> all_names() {
  std::vector<std::string_view> names;
  for (const auto& tool : all_tools()) names.push_back(tool.name);
  return names;
}

// One case of the listing test: `name` names the case, `status` and `body` are the token
// endpoint's answer, and `tools` is the listing expected, in order.
struct ListRow {
  std::string_view name;
  int status;
  std::string body;  // the token endpoint's answer
  std::vector<std::string_view> tools;
};

// The listing expected when the scope fetch fails: rows with a non-200 status, a non-JSON body or
// an empty body give these, whereas valid JSON with no usable scope gives none.
const std::vector<std::string_view> kReadTools = {"ping", "search_items", "get_item",
                                                  "list_categories"};

class ToolsList : public ::testing::TestWithParam<ListRow> {};

// Two listings, the second with a cursor, must match and cause one token request between them, so
// the scopes are fetched on first need and then reused, and the cursor changes nothing.
TEST_P(ToolsList, ListsTheToolsOfTheScopesAndFetchesOnce) {
  const ListRow& row = GetParam();
  LocalServer server(marketplace(row.status, row.body));
  InProcessServer session = serving(server);
  EXPECT_EQ(token_fetches(server), 0U);
  const std::string expected = expected_listing(row.tools);
  EXPECT_EQ(session.ask(request_line(2, "tools/list")),
            R"({"jsonrpc":"2.0","id":2,"result":)" + expected + "}");
  EXPECT_EQ(session.ask(request_line(3, "tools/list", R"({"cursor":"next"})")),
            R"({"jsonrpc":"2.0","id":3,"result":)" + expected + "}");
  EXPECT_EQ(targets(server), std::vector<std::string>{kTokenPath});
  // The header is read from the first request, which the line above proves is the token fetch.
  EXPECT_EQ(*server.requests().front().header("Authorization"), "Agent agent-token");
}

// RepeatedScope shows duplicates count once and tools follow registry order;
// OnlyStringElementsCount shows non-string entries are dropped; UnknownScopes shows matching is
// exact, with no case folding or trimming; ServerError shows a 500 status wins over a body that
// names scopes.
const ListRow kListRows[] = {
    {"ItemsReadOnly", 200, R"({"scopes":["items:read"]})", kReadTools},
    {"RepeatedScope",
     200,
     R"({"scopes":["items:read","payment:spend","items:read"]})",
     {"ping", "search_items", "get_item", "list_categories", "get_wallet", "pay_order"}},
    {"PaymentSpendAlone", 200, R"({"scopes":["payment:spend"]})", {"get_wallet", "pay_order"}},
    {"OnlyStringElementsCount",
     200,
     R"({"scopes":[1,null,{},["items:read"],true,"payment:spend"]})",
     {"get_wallet", "pay_order"}},
    {"NoScopes", 200, R"({"scopes":[]})", {}},
    {"UnknownScopes", 200, R"({"scopes":["admin","Items:read","items:read "]})", {}},
    {"EmptyObject", 200, "{}", {}},
    {"NullScopes", 200, R"({"scopes":null})", {}},
    {"StringScopes", 200, R"({"scopes":"items:read"})", {}},
    {"ArrayBody", 200, R"(["items:read"])", {}},
    {"BodyNotJson", 200, "scopes: items:read", kReadTools},
    {"EmptyBody", 200, "", kReadTools},
    {"Unauthorized", 401, R"({"detail":"bad token"})", kReadTools},
    {"Forbidden", 403, "{}", kReadTools},
    {"NotFound", 404, "{}", kReadTools},
    {"RateLimited", 429, "{}", kReadTools},
    {"ServerError", 500, R"({"scopes":["payment:spend"]})", kReadTools},
};
// case_name turns each row's `name` into the test's name.
INSTANTIATE_TEST_SUITE_P(Scopes, ToolsList, ::testing::ValuesIn(kListRows), case_name<ListRow>);

// Asserting the golden count first makes a short golden file fail here, not as a puzzling listing
// mismatch.
TEST(ToolsListAllScopes, ListsAllTwentyInOrder) {
  ASSERT_EQ(golden_records().size(), 20U);
  LocalServer server(marketplace(200, all_scopes_answer()));
  InProcessServer session = serving(server);
  EXPECT_EQ(session.ask(request_line(2, "tools/list")),
            R"({"jsonrpc":"2.0","id":2,"result":)" + expected_listing(all_names()) + "}");
}

// The inner server is destroyed at the closing brace, so the session is pointed at a base URL
// whose server is gone.
TEST(ToolsListUnreachable, FallsBackToReadTools) {
  std::string base_url;
  {
    LocalServer gone;
    base_url = gone.base_url();
  }
  InProcessServer session(base_url, "agent-token");
  EXPECT_EQ(session.ask(request_line(2, "tools/list")),
            R"({"jsonrpc":"2.0","id":2,"result":)" + expected_listing(kReadTools) + "}");
}

// ----- tools/call ------------------------------------------------------------------------

TEST(ToolsCall, FirstGetItemFetchesScopesThenTheItem) {
  // The item body's keys are out of order; the answer has them sorted at each level, so the text
  // is rewritten JSON, not the raw body.
  LocalServer server(marketplace(200, R"({"scopes":["items:read"]})",
                                 {{"/v1/items/7", R"({"b":1,"a":{"d":2,"c":3}})"}}));
  InProcessServer session = serving(server);
  EXPECT_EQ(session.ask(call_line(2, "get_item", R"({"item_id":7})")),
            call_answer(2, R"({"a":{"c":3,"d":2},"b":1})"));
  EXPECT_EQ(targets(server), (std::vector<std::string>{kTokenPath, "/v1/items/7"}));
  EXPECT_EQ(session.ask(call_line(3, "get_item", R"({"item_id":7})")),
            call_answer(3, R"({"a":{"c":3,"d":2},"b":1})"));
  // The second call sends only the item request: scopes are held after the first fetch, item
  // answers are fetched each time.
  EXPECT_EQ(targets(server), (std::vector<std::string>{kTokenPath, "/v1/items/7", "/v1/items/7"}));
}

TEST(ToolsCall, ResultTextIsEscapedTwice) {
  LocalServer server(marketplace(200, R"({"scopes":["items:read"]})",
                                 {{"/v1/items/1", R"({"title":"say \"hi\"\nbye \\ \u0001"})"}}));
  InProcessServer session = serving(server);
  EXPECT_EQ(
      session.ask(call_line(2, "get_item", R"({"item_id":1})")),
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"title\":\"say \\\"hi\\\"\\nbye \\\\ \\u0001\"}"}],"isError":false}})");
}

// Ping goes straight to /health; the token path appears only after the tools/list, which proves
// ping never needs scopes.
TEST(ToolsCall, PingSendsHealthAndNeverFetchesScopes) {
  LocalServer server(marketplace(200, R"({"scopes":[]})", {{"/health", R"({"ok":true})"}}));
  InProcessServer session = serving(server);
  EXPECT_EQ(session.ask(call_line(2, "ping")),
            call_answer(2, R"({"backend":")" + server.base_url() +
                               R"(","health":{"ok":true},"status":"pong"})"));
  // With no scope at all, ping still runs, though the listing hides it.
  EXPECT_EQ(session.ask(request_line(3, "tools/list")),
            R"({"jsonrpc":"2.0","id":3,"result":{"tools":[]}})");
  // Arguments of null are accepted for ping as for no arguments.
  EXPECT_EQ(session.ask(call_line(4, "ping", "null")),
            call_answer(4, R"({"backend":")" + server.base_url() +
                               R"(","health":{"ok":true},"status":"pong"})"));
  EXPECT_EQ(targets(server), (std::vector<std::string>{"/health", kTokenPath, "/health"}));
}

// An empty `sent` means the call was answered without any request reaching the marketplace.
struct CallRow {
  std::string_view name;
  std::string line;  // a tools/call with id 2
  std::string text;
  std::vector<std::string> sent;  // every target the marketplace received
};

class ToolCallAnswers : public ::testing::TestWithParam<CallRow> {};

// /health answers 401 for the ping row; any other item path answers {"id":1}.
TEST_P(ToolCallAnswers, GiveTheTextAndSendOnlyWhatTheyMust) {
  const CallRow& row = GetParam();
  LocalServer server([](const httplib::Request& req, httplib::Response& res) {
    if (req.target == kTokenPath) {
      res.set_content(R"({"scopes":["items:read"]})", "application/json");
    } else if (req.target == "/health") {
      res.status = 401;
      res.set_content("{}", "application/json");
    } else {
      res.set_content(R"({"id":1})", "application/json");
    }
  });
  InProcessServer session = serving(server);
  EXPECT_EQ(session.ask(row.line), call_answer(2, row.text));
  EXPECT_EQ(targets(server), row.sent);
}

// The text given for any tool name not in the registry; the rows show names match exactly, case
// and trailing blank included.
const std::string kPlatformError =
    R"({"error":"SERVER_ERROR","message":"Platform error. Please retry later"})";

// RefusedWhateverTheArguments shows the scope check comes before argument checks;
// MissingArgumentsAreEmpty shows argument checks still follow the scope fetch yet send no item
// request.
const CallRow kCallRows[] = {
    {"PingRejectedTokenGivesMessageOnly",
     call_line(2, "ping"),
     R"({"error":"Agent token invalid or expired"})",
     {"/health"}},
    {"PingInOtherCaseIsUnknown", call_line(2, "Ping"), kPlatformError, {}},
    {"PingWithTrailingBlankIsUnknown", call_line(2, "ping "), kPlatformError, {}},
    {"EmptyNameIsUnknown", call_line(2, ""), kPlatformError, {}},
    {"UnknownNameIsUnknown", call_line(2, "get_items", R"({"item_id":1})"), kPlatformError, {}},
    {"RefusedWhateverTheArguments",
     call_line(2, "get_wallet", R"({"bogus":[1,2]})"),
     refusal_text("payment:spend"),
     {kTokenPath}},
    {"MissingArgumentsAreEmpty",
     call_line(2, "get_item"),
     R"({"error":"INVALID_ARGS","message":"Invalid arguments: missing or invalid item_id"})",
     {kTokenPath}},
    {"NullArgumentsAreEmpty",
     call_line(2, "list_categories", "null"),
     R"({"id":1})",
     {kTokenPath, "/v1/categories"}},
};
INSTANTIATE_TEST_SUITE_P(Calls, ToolCallAnswers, ::testing::ValuesIn(kCallRows),
                         case_name<CallRow>);

struct ScopeRow {
  std::string name;
  std::string scope;
  std::string_view tool;
};

// One row per distinct scope, taking the first tool in registry order that needs it, with ping
// skipped; the name keeps only letters and digits, so "payment:spend" becomes "paymentspend", a
// valid test name.
std::vector<ScopeRow> scope_rows() {
  std::vector<ScopeRow> rows;
  std::set<std::string> seen;
  for (const auto& tool : all_tools()) {
    if (tool.name == "ping" || !seen.insert(std::string(tool.required_scope)).second) continue;
    std::string name;
    for (char c : tool.required_scope) {
      // isalnum takes an unsigned char value; a plain char above 127 would be negative.
      if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
    rows.push_back({name, std::string(tool.required_scope), tool.name});
  }
  return rows;
}

class ScopeRefusal : public ::testing::TestWithParam<ScopeRow> {};

TEST_P(ScopeRefusal, NamesTheScopeAndSendsNothingToTheTool) {
  const ScopeRow& row = GetParam();
  // "other:scope" grants nothing, so every tool in the table is refused after the token fetch
  // alone.
  LocalServer server(marketplace(200, R"({"scopes":["other:scope"]})"));
  InProcessServer session = serving(server);
  EXPECT_EQ(session.ask(call_line(2, row.tool, "{}")), call_answer(2, refusal_text(row.scope)));
  EXPECT_EQ(targets(server), std::vector<std::string>{kTokenPath});
}

// The table comes from the registry, so this count catches it shrinking without any test failing.
TEST(ScopeRefusalTable, CoversElevenScopes) {
  EXPECT_EQ(scope_rows().size(), 11U);
}

INSTANTIATE_TEST_SUITE_P(EveryScope, ScopeRefusal, ::testing::ValuesIn(scope_rows()),
                         case_name<ScopeRow>);

// The failed fetch leaves the read scope only; one token request across both calls shows that
// fallback is kept, not fetched again.
TEST(ToolsCall, FailedScopeFetchLeavesTheReadToolsOnly) {
  LocalServer server(marketplace(500, "{}", {{"/v1/categories", "[]"}}));
  InProcessServer session = serving(server);
  EXPECT_EQ(session.ask(call_line(2, "get_wallet")), call_answer(2, refusal_text("payment:spend")));
  EXPECT_EQ(session.ask(call_line(3, "list_categories")), call_answer(3, "[]"));
  EXPECT_EQ(targets(server), (std::vector<std::string>{kTokenPath, "/v1/categories"}));
}

// The first scope fetch is held until a second one has failed; the held one then stores last.
TEST(ScopeFetch, OverlappingFirstFetchesEachGetTheirOwnSetAndTheLastStays) {
  // Only the first token request waits at the gate and grants payment:spend; every later one fails
  // with 500.
  Gate first_fetch;
  std::atomic<int> fetches{0};
  LocalServer server([&](const httplib::Request& req, httplib::Response& res) {
    if (req.target != kTokenPath) return res.set_content("{}", "application/json");
    if (fetches.fetch_add(1) == 0) {
      first_fetch.pass();
      res.set_content(R"({"scopes":["payment:spend"]})", "application/json");
    } else {
      res.status = 500;
    }
  });
  InProcessServer session = serving(server);
  std::optional<std::string> held_answer;
  // Joined before the server goes, however the test ends.
  std::jthread held_call(
      [&] { held_answer = session.ask(call_line(2, "get_item", R"({"item_id":1})")); });
  // Waiting for the first fetch to arrive ensures the next call starts a second fetch while the
  // first is still held.
  ASSERT_TRUE(await_requests(server, 1));
  // The failed fetch gives {"items:read"}.
  EXPECT_EQ(session.ask(call_line(3, "get_wallet")), call_answer(3, refusal_text("payment:spend")));
  // Releasing the gate lets the held fetch return payment:spend; its call was still refused for
  // items:read, so each call uses the set its own fetch got.
  first_fetch.open();
  held_call.join();
  EXPECT_EQ(held_answer, call_answer(2, refusal_text("items:read")));
  // The listing now shows the payment tools: the held fetch stored its set after the failed one,
  // and that later set stays.
  EXPECT_EQ(
      session.ask(request_line(4, "tools/list")),
      R"({"jsonrpc":"2.0","id":4,"result":)" + expected_listing({"get_wallet", "pay_order"}) + "}");
  // Exactly two token requests: the listing reused the stored set.
  EXPECT_EQ(targets(server), (std::vector<std::string>{kTokenPath, kTokenPath}));
}

}  // namespace
}  // namespace tessary::testing
