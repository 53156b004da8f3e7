/*
 * Checks the tool registry: the fixed table of tools, each with a name, required scope, level,
 * flag, sandbox limits, description and JSON input schema. `all_tools` builds fresh records in
 * table order, `find_tool` looks one up by exact name, and `tools_for_scopes` and
 * `retain_tools_in_scopes` filter by scope while keeping that order. Schemas are checked for
 * shape, and the whole listing, written as one JSON object per line, is compared byte for byte
 * with a golden file. Fragment checks guard that golden file.
 */
#include "core/src/tools/registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/utf8.hpp"
#include "core/src/json/json.hpp"
#include "tests/support/cases.hpp"

namespace tessary {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The eleven scopes that the table uses; `ScopesAreKnown` checks every tool against this set.
const ScopeSet kAllScopes = {"items:read",       "orders:read",   "payment:spend", "messages:read",
                             "items:publish",    "items:edit",    "messages:send", "orders:create",
                             "payment:withdraw", "delivery:read", "delivery:write"};

// Reduces tools to their names so that order can be compared with gmock matchers.
std::vector<std::string> names_of(const std::vector<ToolDef>& tools) {
  std::vector<std::string> names;
  for (const ToolDef& tool : tools) names.emplace_back(tool.name);
  return names;
}

const Json& property(const ToolDef& tool, const std::string& name) {
  // Assumes the schema has "properties" and that it holds `name`; the callers check the tool
  // exists first.
  return tool.input_schema.find("properties")->find(name).value();
}

struct ScopeCase {
  const char* name;
  ScopeSet scopes;
  std::vector<std::string> tools;
};

class ToolsForScopes : public ::testing::TestWithParam<ScopeCase> {};

// The result follows the table's order, not the order of the scope set.
TEST_P(ToolsForScopes, KeepsTableOrder) {
  EXPECT_THAT(names_of(tools_for_scopes(GetParam().scopes)), ElementsAreArray(GetParam().tools));
}

const std::vector<std::string> kAllToolNames = {"ping",
                                                "search_items",
                                                "get_item",
                                                "list_categories",
                                                "get_order",
                                                "get_wallet",
                                                "list_conversations",
                                                "get_messages",
                                                "upload_image",
                                                "publish_item",
                                                "update_item",
                                                "delist_item",
                                                "contact_seller",
                                                "send_message",
                                                "place_order",
                                                "pay_order",
                                                "wallet_withdraw",
                                                "reveal_credential",
                                                "confirm_order",
                                                "deliver_credential"};

const std::vector<std::string> kReadTools = {"ping", "search_items", "get_item", "list_categories"};

// Scopes match byte for byte: case changes, blanks, a trailing newline or a bare prefix select
// nothing. Unknown scopes, including "*", are ignored rather than rejected.
const ScopeCase kScopeCases[] = {
    {"EmptySet", {}, {}},
    {"ItemsRead", {"items:read"}, kReadTools},
    {"PaymentSpend", {"payment:spend"}, {"get_wallet", "pay_order"}},
    {"OrdersCreate", {"orders:create"}, {"place_order", "confirm_order"}},
    {"EditAndRead",
     {"items:edit", "items:read"},
     {"ping", "search_items", "get_item", "list_categories", "update_item", "delist_item"}},
    {"WithoutItemsRead",
     {"orders:read", "messages:send", "delivery:write"},
     {"get_order", "contact_seller", "send_message", "deliver_credential"}},
    {"Withdraw", {"payment:withdraw"}, {"wallet_withdraw"}},
    {"NearMissesMatchNothing",
     {"Items:read", "ITEMS:READ", " items:read", "items:read ", "items", "items:read\n", ""},
     {}},
    {"UnknownScopesIgnored", {"items:read", "admin:all", "*"}, kReadTools},
    {"AllScopes", kAllScopes, kAllToolNames},
};

INSTANTIATE_TEST_SUITE_P(Registry, ToolsForScopes, ::testing::ValuesIn(kScopeCases),
                         testing::case_name<ScopeCase>);

struct ToolRow {
  const char* name;
  std::string_view scope;
  int level;
  bool flag;
  std::vector<std::string_view> limits;
};

// The identity columns of every tool, in table order.
const ToolRow kToolRows[] = {
    {"ping", "items:read", 0, false, {}},
    {"search_items", "items:read", 1, false, {}},
    {"get_item", "items:read", 1, false, {}},
    {"list_categories", "items:read", 1, false, {}},
    {"get_order", "orders:read", 1, false, {}},
    {"get_wallet", "payment:spend", 1, false, {}},
    {"list_conversations", "messages:read", 1, false, {}},
    {"get_messages", "messages:read", 1, false, {}},
    {"upload_image", "items:publish", 3, false, {}},
    {"publish_item", "items:publish", 3, true, {}},
    {"update_item", "items:edit", 3, false, {}},
    {"delist_item", "items:edit", 3, false, {}},
    {"contact_seller", "messages:send", 2, false, {}},
    {"send_message", "messages:send", 2, false, {}},
    {"place_order", "orders:create", 4, false, {}},
    {"pay_order", "payment:spend", 4, false, {"per_tx_limit", "balance_limit"}},
    {"wallet_withdraw", "payment:withdraw", 4, false, {"per_tx_limit", "daily_spend"}},
    {"reveal_credential", "delivery:read", 4, false, {}},
    {"confirm_order", "orders:create", 4, false, {}},
    {"deliver_credential", "delivery:write", 4, false, {}},
};

class FindTool : public ::testing::TestWithParam<ToolRow> {};

TEST_P(FindTool, FindsTheRecord) {
  const ToolRow& row = GetParam();
  std::optional<ToolDef> tool = find_tool(row.name);
  ASSERT_TRUE(tool.has_value());
  EXPECT_EQ(tool->name, row.name);
  EXPECT_EQ(tool->required_scope, row.scope);
  EXPECT_EQ(tool->tool_level, row.level);
  EXPECT_EQ(tool->tool_flag, row.flag);
  // The limits are compared in order, so ["per_tx_limit", "balance_limit"] would fail if reversed.
  EXPECT_THAT(tool->sandbox_limits, ElementsAreArray(row.limits));
}

TEST_P(FindTool, MatchesTheTableEntry) {
  std::optional<ToolDef> tool = find_tool(GetParam().name);
  ASSERT_TRUE(tool.has_value());
  // `find_tool` must return the same description and schema as the matching `all_tools` record,
  // not a separate copy with drift.
  for (const ToolDef& entry : all_tools()) {
    if (entry.name != tool->name) continue;
    EXPECT_EQ(entry.description, tool->description);
    EXPECT_EQ(entry.input_schema, tool->input_schema);
  }
}

INSTANTIATE_TEST_SUITE_P(Registry, FindTool, ::testing::ValuesIn(kToolRows),
                         testing::case_name<ToolRow>);

TEST(AllTools, FollowsTheTable) {
  std::vector<ToolDef> tools = all_tools();
  // Twenty tools. This count also backs the index 19 used in `EachCallBuildsSeparateRecords`.
  ASSERT_EQ(tools.size(), std::size(kToolRows));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    SCOPED_TRACE(kToolRows[i].name);
    EXPECT_EQ(tools[i].name, kToolRows[i].name);
    EXPECT_EQ(tools[i].required_scope, kToolRows[i].scope);
    EXPECT_EQ(tools[i].tool_level, kToolRows[i].level);
    EXPECT_EQ(tools[i].tool_flag, kToolRows[i].flag);
  }
}

struct MissCase {
  const char* name;
  std::string_view tool;
};

class FindToolMiss : public ::testing::TestWithParam<MissCase> {};

TEST_P(FindToolMiss, YieldsNone) {
  EXPECT_FALSE(find_tool(GetParam().tool).has_value());
}

// Lookup is an exact byte match: no case folding, trimming or prefix match. The five-byte view
// keeps the trailing NUL that a C string would drop.
const MissCase kMissCases[] = {
    {"Empty", ""},
    {"UpperCase", "PING"},
    {"MixedCase", "Publish_Item"},
    {"LeadingBlank", " ping"},
    {"TrailingBlank", "ping "},
    {"TrailingNewline", "get_item\n"},
    {"TrailingNul", std::string_view("ping\0", 5)},
    {"Prefix", "get_"},
    {"Hyphenated", "get-item"},
    {"OutsideTable", "tools/list"},
};

INSTANTIATE_TEST_SUITE_P(Registry, FindToolMiss, ::testing::ValuesIn(kMissCases),
                         testing::case_name<MissCase>);

TEST(AllTools, NamesAreUnique) {
  std::set<std::string_view> seen;
  // `insert(...).second` is false for a name already seen, so any duplicate fails with its name.
  for (const ToolDef& tool : all_tools()) EXPECT_TRUE(seen.insert(tool.name).second) << tool.name;
}

TEST(AllTools, ScopesAreKnown) {
  for (const ToolDef& tool : all_tools()) {
    // The scope is copied into a `std::string` for the lookup in `kAllScopes`.
    EXPECT_TRUE(kAllScopes.contains(std::string(tool.required_scope))) << tool.name;
  }
}

TEST(AllTools, DescriptionsAreUtf8) {
  for (const ToolDef& tool : all_tools()) {
    EXPECT_FALSE(tool.description.empty()) << tool.name;
    EXPECT_TRUE(is_valid_utf8(tool.description)) << tool.name;
  }
}

TEST(AllTools, SchemasAreObjects) {
  int with_required = 0;
  for (const ToolDef& tool : all_tools()) {
    SCOPED_TRACE(tool.name);
    const Json& schema = tool.input_schema;
    ASSERT_TRUE(schema.is_object());
    EXPECT_EQ(schema.find("type").value(), "object");
    ASSERT_NE(schema.find("properties"), schema.end());
    EXPECT_TRUE(schema.find("properties")->is_object());
    // Only `ping` carries additionalProperties, and no schema may use keys other than the four
    // listed.
    EXPECT_EQ(schema.contains("additionalProperties"), tool.name == "ping");
    for (const auto& [key, value] : schema.items()) {
      EXPECT_TRUE(key == "type" || key == "properties" || key == "required" ||
                  key == "additionalProperties")
          << key;
    }
    if (schema.contains("required")) ++with_required;
  }
  // Fifteen is the twenty tools minus the five with no required list: ping, list_categories,
  // get_wallet, list_conversations and search_items.
  EXPECT_EQ(with_required, 15);
}

TEST(AllTools, RequiredKeysAreProperties) {
  for (const ToolDef& tool : all_tools()) {
    auto required = tool.input_schema.find("required");
    if (required == tool.input_schema.end()) continue;
    SCOPED_TRACE(tool.name);
    ASSERT_TRUE(required->is_array());
    // A required key, when present, must be a non-empty array of strings, each naming a declared
    // property.
    EXPECT_FALSE(required->empty());
    const Json& properties = *tool.input_schema.find("properties");
    for (const Json& key : *required) {
      ASSERT_TRUE(key.is_string());
      EXPECT_TRUE(properties.contains(key.get<std::string>())) << key;
    }
  }
}

TEST(AllTools, PropertySchemasAreWellFormed) {
  const std::set<std::string> types = {"string", "integer", "number", "array", "object"};
  for (const ToolDef& tool : all_tools()) {
    for (const auto& [name, prop] : tool.input_schema.find("properties")->items()) {
      SCOPED_TRACE(std::string(tool.name) + "." + name);
      ASSERT_TRUE(prop.is_object());
      auto type = prop.find("type");
      ASSERT_NE(type, prop.end());
      ASSERT_TRUE(type->is_string());
      EXPECT_TRUE(types.contains(type->get<std::string>()));
      // "items" appears exactly when the type is "array", and its value is always
      // {"type":"string"}.
      EXPECT_EQ(prop.contains("items"), *type == "array");
      if (*type == "array") {
        EXPECT_EQ(prop.find("items").value(), Json({{"type", "string"}}));
      }
      if (auto description = prop.find("description"); description != prop.end()) {
        ASSERT_TRUE(description->is_string());
        EXPECT_TRUE(is_valid_utf8(description->get<std::string>()));
      }
    }
  }
}

// Every schema number is an integer but one, so none is written with a decimal point.
void expect_integers(const Json& value, const std::string& path) {
  // Walks every value and records its path as tool name plus dotted keys, for example
  // "wallet_withdraw.properties.amount.minimum".
  if (value.is_number()) {
    // Only this path may hold a floating number, and it must be exactly 0.01.
    if (path == "wallet_withdraw.properties.amount.minimum") {
      EXPECT_TRUE(value.is_number_float()) << path;
      EXPECT_EQ(value.get<double>(), 0.01);
    } else {
      EXPECT_TRUE(value.is_number_integer()) << path;
    }
  }
  if (value.is_structured()) {
    // Arrays recurse too, with their indices as path keys.
    for (const auto& [key, member] : value.items()) expect_integers(member, path + "." + key);
  }
}

TEST(AllTools, NumbersAreIntegersExceptTheWithdrawMinimum) {
  for (const ToolDef& tool : all_tools())
    expect_integers(tool.input_schema, std::string(tool.name));
  std::optional<ToolDef> withdraw = find_tool("wallet_withdraw");
  ASSERT_TRUE(withdraw.has_value());
  // The exempted path must exist; otherwise the exemption in `expect_integers` would hold for
  // nothing.
  EXPECT_TRUE(property(*withdraw, "amount").contains("minimum"));
}

TEST(AllTools, EmptySchemasTakeNoArguments) {
  for (const char* name : {"ping", "list_categories", "get_wallet", "list_conversations"}) {
    std::optional<ToolDef> tool = find_tool(name);
    ASSERT_TRUE(tool.has_value());
    // These four tools take no arguments: an empty properties object and no required list.
    EXPECT_EQ(tool->input_schema.find("properties").value(), Json::object()) << name;
    EXPECT_FALSE(tool->input_schema.contains("required")) << name;
  }
}

TEST(AllTools, SearchItemsHasSixOptionalProperties) {
  std::optional<ToolDef> tool = find_tool("search_items");
  ASSERT_TRUE(tool.has_value());
  EXPECT_EQ(tool->input_schema.find("properties")->size(), 6u);
  EXPECT_FALSE(tool->input_schema.contains("required"));
  // The whole property object is compared, so an added key such as a description would fail here.
  EXPECT_EQ(property(*tool, "limit"),
            Json({{"default", 20}, {"maximum", 100}, {"type", "integer"}}));
  EXPECT_EQ(property(*tool, "sort").find("enum").value(),
            Json::array({"newest", "price_asc", "price_desc"}));
}

TEST(AllTools, PublishRequiredKeepsItsOrder) {
  std::optional<ToolDef> tool = find_tool("publish_item");
  ASSERT_TRUE(tool.has_value());
  // Required keys keep the order given, title first, rather than being sorted.
  EXPECT_EQ(tool->input_schema.find("required").value(),
            Json::array({"title", "description", "price", "category_id"}));
}

TEST(AllTools, OnlySomeUpdatePropertiesAreDescribed) {
  std::optional<ToolDef> tool = find_tool("update_item");
  ASSERT_TRUE(tool.has_value());
  std::vector<std::string> described;
  for (const auto& [name, prop] : tool->input_schema.find("properties")->items()) {
    if (prop.contains("description")) described.push_back(name);
  }
  // Properties are visited in key order, so "image_ids" comes before "item_id".
  EXPECT_THAT(described, ElementsAre("image_ids", "item_id"));
  EXPECT_FALSE(property(*tool, "condition").contains("description"));
}

// Changing, erasing and dropping records in one result must leave another call's result untouched,
// showing each call builds its own records.
TEST(AllTools, EachCallBuildsSeparateRecords) {
  std::vector<ToolDef> first = all_tools();
  std::vector<ToolDef> second = all_tools();
  first[0].input_schema["type"] = "changed";
  first.front().input_schema.erase("properties");
  first.pop_back();
  ASSERT_EQ(second.size(), 20u);
  EXPECT_EQ(second[0].input_schema.find("type").value(), "object");
  EXPECT_TRUE(second[0].input_schema.contains("properties"));
  EXPECT_EQ(second.back().name, "deliver_credential");
  first.clear();
  // After `first` is cleared, `second` still equals a third fresh call, so no storage is shared
  // between results.
  EXPECT_EQ(second[19].input_schema, all_tools()[19].input_schema);
}

TEST(RetainToolsInScopes, FiltersAGivenList) {
  std::vector<ToolDef> tools = all_tools();
  retain_tools_in_scopes(tools, {"delivery:read", "delivery:write"});
  EXPECT_THAT(names_of(tools), ElementsAre("reveal_credential", "deliver_credential"));
  EXPECT_TRUE(tools[1].input_schema.contains("required"));
  retain_tools_in_scopes(tools, {});
  EXPECT_THAT(tools, IsEmpty());
}

// One listed tool per line, members in the listing's order, the schema as the writer writes it.
std::string written_listing() {
  // The tools come from `tools_for_scopes` over every scope, so this also tests that the filter
  // keeps all twenty in table order.
  std::string out;
  for (const ToolDef& tool : tools_for_scopes(kAllScopes)) {
    out += R"({"name":)";
    append_json_string(out, tool.name);
    out += R"(,"description":)";
    append_json_string(out, tool.description);
    out += R"(,"inputSchema":)";
    // The schema goes through the same writer the listing uses, so key order and number form match
    // what clients receive.
    append_json(out, tool.input_schema);
    out += "}\n";
  }
  return out;
}

// `TESSARY_SOURCE_DIR` points into the source tree, so a rewrite updates the checked-in file
// rather than a build copy.
const std::string kGoldenPath =
    std::string(TESSARY_SOURCE_DIR) + "/tests/core/tools/golden/tools_all.json";

TEST(RegistryGolden, MatchesTheWrittenListing) {
  const std::string written = written_listing();
  const char* update = std::getenv("UPDATE_GOLDEN");
  // The variable must equal "1" exactly. The test then writes the file in binary mode and skips
  // instead of comparing.
  if (update != nullptr && std::string_view(update) == "1") {
    std::ofstream(kGoldenPath, std::ios::binary | std::ios::trunc) << written;
    GTEST_SKIP() << "rewrote " << kGoldenPath;
  }
  std::ifstream in(kGoldenPath, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << kGoldenPath;
  // The whole file is read in binary so line endings are compared as stored.
  const std::string golden{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(written, golden) << "regenerate on purpose with UPDATE_GOLDEN=1";
}

struct FragmentCase {
  const char* name;
  std::string fragment;
};

class WrittenListing : public ::testing::TestWithParam<FragmentCase> {};

// Guards the golden file itself against a careless regeneration.
TEST_P(WrittenListing, Contains) {
  EXPECT_NE(written_listing().find(GetParam().fragment), std::string::npos) << GetParam().fragment;
}

const FragmentCase kFragments[] = {
    {"PingEntry",
     R"j({"name":"ping","description":"Connectivity check. Returns 'pong' and backend health )j"
     R"j(status.","inputSchema":{"additionalProperties":false,"properties":{},"type":"object"}})j"},
    {"EmptySchemaWithoutRequired", R"j("inputSchema":{"properties":{},"type":"object"}})j"},
    {"SearchPropertiesInByteOrder",
     R"j({"properties":{"category_id":{"description":"Filter by category ID","type":"integer"},)j"
     R"j("limit":{"default":20,"maximum":100,"type":"integer"},"max_price":)j"},
    {"SortDefaultBeforeEnum",
     R"j("sort":{"default":"newest","enum":["newest","price_asc","price_desc"],"type":"string"})j"},
    {"IntegerBounds", R"j("quantity":{"default":1,"minimum":1,"type":"integer"})j"},
    {"DoubleMinimum", R"j("amount":{"description":"Amount to withdraw (CNY)","minimum":0.01,)j"},
    {"RawEmDashInSearch", "(may be null until computed) \xE2\x80\x94 when present"},
    {"RawEmDashInReveal", "plaintext credential \xE2\x80\x94 handle it securely."},
    {"EscapedQuotes",
     R"j("description":"Category-specific attributes (e.g. {\"brand\": \"Apple\", )j"
     R"j(\"storage_gb\": 256})")j"},
    {"EscapedCredentialQuotes", R"j("Credential payload, e.g. {\"api_key\": \"...\"}")j"},
    {"RequiredInGivenOrder", R"j("required":["title","description","price","category_id"])j"},
    {"ArrayItems", R"j("paths":{"description":"Local image file paths to upload","items":)j"
                   R"j({"type":"string"},"type":"array"})j"},
};

INSTANTIATE_TEST_SUITE_P(Registry, WrittenListing, ::testing::ValuesIn(kFragments),
                         testing::case_name<FragmentCase>);

// The reader holds non-negative integers as unsigned: writing them again must not change a byte.
TEST(RegistryGolden, SchemasSurviveAReadAndWrite) {
  // Writing, reading back and writing again must give identical text for every schema.
  for (const ToolDef& tool : all_tools()) {
    const std::string written = write_json(tool.input_schema);
    std::optional<Json> reread = parse_json(written);
    ASSERT_TRUE(reread.has_value()) << tool.name;
    EXPECT_EQ(write_json(*reread), written) << tool.name;
  }
}

}  // namespace
}  // namespace tessary
