/*
 * Tests the readers that pull typed arguments out of a JSON object and the helpers that shape
 * arguments into query pairs and update bodies. require_i64 and require_str return an Expected
 * that holds either the value or an INVALID_ARGS ApiError whose detail names the key. is_truthy
 * classifies any JSON value. query_value_text, to_query_pairs and update_body_entries turn values
 * into request text and body members. Most checks are table-driven with one row per case, and
 * PrintTo gives each row's name in failure output.
 */
#include "core/src/rest/arguments.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tests/support/cases.hpp"

namespace tessary {
namespace {

// Ends of the signed 64-bit range; one row stores kMax as an unsigned JSON number to show that the
// reader accepts that form as well.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Builds an object with a single member, so each row differs only in its key or value.
Json with(const char* key, Json value) {
  Json arguments = Json::object();
  arguments[key] = std::move(value);
  return arguments;
}

struct I64Case {
  const char* name;
  Json arguments;
  std::optional<std::int64_t> expected;  // nullopt: the reader fails
};

// gtest calls this to print a parameter; printing only the name keeps failure output short.
void PrintTo(const I64Case& row, std::ostream* os) {
  *os << row.name;
}

class RequireI64 : public ::testing::TestWithParam<I64Case> {};

TEST_P(RequireI64, ReadsOnlyIntegersInTheSignedRange) {
  const Expected<std::int64_t> got = require_i64(GetParam().arguments, "item_id");
  if (GetParam().expected) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got.value(), *GetParam().expected);
  } else {
    ASSERT_FALSE(got);
    // The failure equals invalid_args with a detail naming the key, and its message gains the
    // "Invalid arguments: " prefix.
    EXPECT_EQ(got.error(), ApiError::invalid_args("missing or invalid item_id"));
    EXPECT_EQ(got.error().message, "Invalid arguments: missing or invalid item_id");
    EXPECT_EQ(got.error().code, ErrorCode::INVALID_ARGS);
  }
}

// The JSON value keeps unsigned, signed and floating numbers apart. Any signed value and unsigned
// values up to 2^63-1 are read. 2^63 and above fail, as does every double (even 3.0, 1e3 or -0.0),
// and so do strings, booleans, null, arrays and objects. The key must match exactly, so case and a
// trailing blank count.
const I64Case kI64Cases[] = {
    {"Zero", with("item_id", std::uint64_t{0}), 0},
    {"MinusOne", with("item_id", std::int64_t{-1}), -1},
    {"Largest", with("item_id", static_cast<std::uint64_t>(kMax)), kMax},
    {"Smallest", with("item_id", kMin), kMin},
    {"SignedPositiveBuiltInCode", with("item_id", std::int64_t{42}), 42},
    {"Missing", Json::object(), std::nullopt},
    {"OtherMembersOnly", with("order_id", std::uint64_t{5}), std::nullopt},
    {"CapitalisedName", with("ITEM_ID", std::uint64_t{5}), std::nullopt},
    {"NameWithBlank", with("item_id ", std::uint64_t{5}), std::nullopt},
    {"TwoToThe63", with("item_id", std::uint64_t{1} << 63), std::nullopt},
    {"LargestUnsigned", with("item_id", std::numeric_limits<std::uint64_t>::max()), std::nullopt},
    {"IntegralDouble", with("item_id", 3.0), std::nullopt},
    {"ExponentDouble", with("item_id", 1e3), std::nullopt},
    {"NegativeZero", with("item_id", -0.0), std::nullopt},
    {"DigitString", with("item_id", "5"), std::nullopt},
    {"True", with("item_id", true), std::nullopt},
    {"Null", with("item_id", nullptr), std::nullopt},
    {"Array", with("item_id", Json::array({1})), std::nullopt},
    {"Object", with("item_id", Json::object()), std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Cases, RequireI64, ::testing::ValuesIn(kI64Cases),
                         testing::case_name<I64Case>);

// expected is nullopt when the read must fail.
struct StrCase {
  const char* name;
  Json arguments;
  std::optional<std::string> expected;
};

void PrintTo(const StrCase& row, std::ostream* os) {
  *os << row.name;
}

class RequireStr : public ::testing::TestWithParam<StrCase> {};

TEST_P(RequireStr, ReadsOnlyStrings) {
  const Expected<std::string_view> got = require_str(GetParam().arguments, "title");
  if (GetParam().expected) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got.value(), *GetParam().expected);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ApiError::invalid_args("missing or invalid title"));
  }
}

// Strings come back byte for byte, empty ones, surrounding blanks and an embedded NUL included;
// every other JSON type fails.
const StrCase kStrCases[] = {
    {"Text", with("title", "Lamp"), "Lamp"},
    {"Empty", with("title", ""), ""},
    {"BlanksKept", with("title", "  Lamp \t"), "  Lamp \t"},
    {"EmbeddedNul", with("title", std::string("a\0b", 3)), std::string("a\0b", 3)},
    {"Missing", Json::object(), std::nullopt},
    {"Number", with("title", std::uint64_t{5}), std::nullopt},
    {"Null", with("title", nullptr), std::nullopt},
    {"Boolean", with("title", false), std::nullopt},
    {"Array", with("title", Json::array({"Lamp"})), std::nullopt},
    {"Object", with("title", Json::object({{"text", "Lamp"}})), std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Cases, RequireStr, ::testing::ValuesIn(kStrCases),
                         testing::case_name<StrCase>);

TEST(RequireStr, ViewsTheArgumentsWithoutCopying) {
  const Json arguments = with("title", std::string(100, 'x'));
  const Expected<std::string_view> got = require_str(arguments, "title");
  ASSERT_TRUE(got);
  // Equal data pointers show that the view points into the string held by the arguments, so it is
  // only valid while that object lives.
  EXPECT_EQ(got.value().data(), arguments.find("title")->get_ref<const std::string&>().data());
}

TEST(RequireI64, ReadsNothingFromANonObject) {
  // Neither reader looks inside an array or a bare string, even one that holds a matching value.
  EXPECT_FALSE(require_i64(Json::array({5}), "item_id"));
  EXPECT_FALSE(require_str(Json("title"), "title"));
}

struct TruthyCase {
  const char* name;
  Json value;
  bool truthy;
};

void PrintTo(const TruthyCase& row, std::ostream* os) {
  *os << row.name;
}

class IsTruthy : public ::testing::TestWithParam<TruthyCase> {};

TEST_P(IsTruthy, Classifies) {
  EXPECT_EQ(is_truthy(GetParam().value), GetParam().truthy);
}

// False values are null, false, numeric zero of every kind including -0.0, and empty strings,
// arrays and objects. A container is true once it is non-empty, whatever it holds.
const TruthyCase kTruthyCases[] = {
    {"Null", nullptr, false},
    {"False", false, false},
    {"UnsignedZero", std::uint64_t{0}, false},
    {"SignedZero", std::int64_t{0}, false},
    {"DoubleZero", 0.0, false},
    {"NegativeZero", -0.0, false},
    {"EmptyString", "", false},
    {"EmptyArray", Json::array(), false},
    {"EmptyObject", Json::object(), false},
    {"True", true, true},
    {"One", std::uint64_t{1}, true},
    {"MinusOne", std::int64_t{-1}, true},
    {"Half", 0.5, true},
    {"Blank", " ", true},
    {"ArrayOfNull", Json::array({nullptr}), true},
    {"ArrayOfFalse", Json::array({false}), true},
    {"ObjectOfNull", Json::object({{"a", nullptr}}), true},
};
INSTANTIATE_TEST_SUITE_P(Cases, IsTruthy, ::testing::ValuesIn(kTruthyCases),
                         testing::case_name<TruthyCase>);

struct TextCase {
  const char* name;
  Json value;
  std::string text;
};

void PrintTo(const TextCase& row, std::ostream* os) {
  *os << row.name;
}

class QueryValueText : public ::testing::TestWithParam<TextCase> {};

TEST_P(QueryValueText, WritesStringsBareAndTheRestAsJson) {
  EXPECT_EQ(query_value_text(GetParam().value), GetParam().text);
}

// Strings are written raw, without quotes or escapes, and everything else as compact JSON.
// Integral doubles keep ".0" and object members come out in key order. 0.00001 and 1e15 print as
// decimals, while 0.000001 and 1e16 switch to exponent form.
const TextCase kTextCases[] = {
    {"String", "lamp", "lamp"},
    {"StringWithQuoteAndBackslash", "a\"b\\c", "a\"b\\c"},
    {"EmptyString", "", ""},
    {"Unsigned", std::uint64_t{20}, "20"},
    {"IntegralDouble", 20.0, "20.0"},
    {"Negative", std::int64_t{-3}, "-3"},
    {"True", true, "true"},
    {"Null", nullptr, "null"},
    {"Array", Json::array({1, 2}), "[1,2]"},
    {"ObjectInKeyOrder", Json::object({{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})"},
    {"NestedStringQuoted", Json::array({"x"}), R"(["x"])"},
    {"SmallDecimal", 0.00001, "0.00001"},
    {"SmallExponent", 0.000001, "1e-6"},
    {"LargeDecimal", 1e15, "1000000000000000.0"},
    {"LargeExponent", 1e16, "1e+16"},
    {"NegativeZero", -0.0, "-0.0"},
};
INSTANTIATE_TEST_SUITE_P(Cases, QueryValueText, ::testing::ValuesIn(kTextCases),
                         testing::case_name<TextCase>);

TEST(ToQueryPairs, ListsMembersInKeyOrder) {
  const Json params = Json::object({{"limit", 20}, {"keyword", "lamp"}});
  // Keys come out sorted, keyword before limit, although they were inserted the other way round;
  // each value goes through query_value_text, so 20 becomes "20".
  EXPECT_EQ(to_query_pairs(params), (QueryPairs{{"keyword", "lamp"}, {"limit", "20"}}));
}

TEST(ToQueryPairs, KeepsNullsAndEmptyValues) {
  // A null member is kept as the text null rather than dropped, and an empty array becomes [].
  EXPECT_EQ(to_query_pairs(Json::object({{"sort", nullptr}})), (QueryPairs{{"sort", "null"}}));
  EXPECT_EQ(to_query_pairs(Json::object({{"q", ""}, {"f", Json::array()}})),
            (QueryPairs{{"f", "[]"}, {"q", ""}}));
}

TEST(ToQueryPairs, GivesNothingForAnEmptyObjectOrANonObject) {
  // A non-object gives no pairs, even a string that looks like a query.
  EXPECT_TRUE(to_query_pairs(Json::object()).empty());
  EXPECT_TRUE(to_query_pairs(Json::array({1})).empty());
  EXPECT_TRUE(to_query_pairs(Json("a=b")).empty());
}

TEST(UpdateBodyEntries, DropsTheIdAndNullsAndKeepsNestedNulls) {
  const Json nested = Json::object({{"colour", nullptr}});
  Json arguments = Json::object();
  arguments["item_id"] = 7;
  arguments["price"] = nullptr;
  arguments["title"] = "Lamp";
  arguments["structured_attributes"] = nested;
  // item_id and the top-level null price are left out; the null inside structured_attributes
  // stays, because only the top level is filtered.
  const BodyEntries entries = update_body_entries(arguments);
  EXPECT_EQ(entries, (BodyEntries{{"structured_attributes", nested}, {"title", "Lamp"}}));
}

TEST(UpdateBodyEntries, ForwardsUnknownKeysAndOtherCasings) {
  Json arguments = Json::object();
  arguments["Item_Id"] = 1;
  arguments["item_id"] = 2;
  arguments["quantity"] = 3;
  // Only the exact key item_id is removed; Item_Id and keys the reader does not know are passed
  // on.
  EXPECT_EQ(update_body_entries(arguments), (BodyEntries{{"Item_Id", 1}, {"quantity", 3}}));
}

TEST(UpdateBodyEntries, YieldsNothingForTheIdAlone) {
  // When item_id is the only member, nothing is left to send.
  EXPECT_TRUE(update_body_entries(Json::object({{"item_id", 7}})).empty());
}

}  // namespace
}  // namespace tessary
