#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/src/json/json.hpp"
#include "tests/support/cases.hpp"

namespace tessary {
namespace {

struct RefusedCase {
  const char* name;
  std::string text;
  // The text read is this many copies of `text`, made when the row runs: the rows are copied
  // whenever the suite starts, and a long text would be copied with them.
  std::size_t copies = 1;
};

class ReaderRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ReaderRefuses, ReturnsNothing) {
  std::string text;
  for (std::size_t i = 0; i < GetParam().copies; ++i) text += GetParam().text;
  EXPECT_FALSE(parse_json(text).has_value());
}

const RefusedCase kRefusedCases[] = {
    {"Empty", ""},
    {"OnlySpace", " \t\r\n"},
    {"TwoValues", "1 2"},
    {"TrailingGarbage", "{} x"},
    {"FormFeedAround", "\f1"},
    {"VerticalTabAround", "1\v"},
    {"NoBreakSpaceAround",
     "\xC2\xA0"
     "1"},
    {"ByteOrderMark", "\xEF\xBB\xBF{}"},
    {"NulAfter", std::string("1\0", 2)},
    {"LineComment", "[1] // c"},
    {"BlockComment", "/* c */ 1"},
    {"TrailingCommaArray", "[1,]"},
    {"TrailingCommaObject", "{\"a\":1,}"},
    {"LeadingComma", "[,1]"},
    {"MissingComma", "[1 2]"},
    {"MissingColon", "{\"a\" 1}"},
    {"MissingValue", "{\"a\":}"},
    {"UnquotedKey", "{a:1}"},
    {"NumberKey", "{1:1}"},
    {"SingleQuotes", "'a'"},
    {"UnclosedArray", "[1"},
    {"UnclosedObject", "{\"a\":1"},
    {"UnclosedString", "\"abc"},
    {"StrayClose", "]"},
    {"MismatchedClose", "[1}"},
    {"LeadingZero", "01"},
    {"NegativeLeadingZero", "-01"},
    {"DoubleZero", "00"},
    {"PlusSign", "+1"},
    {"BareFraction", ".5"},
    {"BareMinus", "-"},
    {"MinusSpace", "- 1"},
    {"TrailingPoint", "1."},
    {"PointExponent", "1.e5"},
    {"EmptyExponent", "1e"},
    {"SignOnlyExponent", "1e+"},
    {"HexNumber", "0x10"},
    {"NaN", "NaN"},
    {"Infinity", "Infinity"},
    {"NegativeInfinity", "-Infinity"},
    {"Overflow", "1e400"},
    {"NegativeOverflow", "-1e400"},
    {"LongIntegerOverflow", std::string(400, '9')},
    {"OverflowDespiteNegativeExponent", "1" + std::string(400, '0') + "e-10"},
    {"HugeExponent", "1e99999999999999999999999"},
    {"ShortTrue", "tru"},
    {"CapitalTrue", "True"},
    {"NullSuffix", "nulll"},
    {"RawTab", "\"a\tb\""},
    {"RawNewline", "\"a\nb\""},
    {"RawNul", std::string("\"a\0b\"", 5)},
    {"UnknownEscape", "\"\\x\""},
    {"EscapedSingleQuote", "\"\\'\""},
    {"ShortUnicodeEscape", "\"\\u12\""},
    {"BadHexEscape", "\"\\u12G4\""},
    {"CutEscape", "\"\\"},
    {"LoneHighSurrogate", "\"\\uD83D\""},
    {"LoneHighSurrogateThenText", "\"\\uD83Dxy\""},
    {"LoneLowSurrogate", "\"\\uDE00\""},
    {"HighSurrogatePair", "\"\\uD83D\\uD83D\""},
    {"SurrogateThenOtherEscape", "\"\\uD83D\\n\""},
    {"InvalidUtf8", "\"\xFF\""},
    {"OverlongUtf8", "\"\xC0\xAF\""},
    {"EncodedSurrogate", "\"\xED\xA0\x80\""},
    {"TruncatedUtf8", "\"\xE2\x82\""},
    {"InvalidUtf8InKey", "{\"\xFF\":1}"},
    {"ArrayDepth128", std::string(128, '[') + std::string(128, ']')},
    {"ObjectDepth128",
     [] {
       std::string s;
       for (int i = 0; i < 128; ++i) s += "{\"a\":";
       s += "1";
       s += std::string(128, '}');
       return s;
     }()},
    {"MixedDepth128",
     [] {
       std::string s;
       for (int i = 0; i < 64; ++i) s += "[{\"k\":";
       s += "null";
       for (int i = 0; i < 64; ++i) s += "}]";
       return s;
     }()},
    {"MillionOpenBrackets", "[", 1'000'000},
};

INSTANTIATE_TEST_SUITE_P(Text, ReaderRefuses, ::testing::ValuesIn(kRefusedCases),
                         testing::case_name<RefusedCase>);

struct AcceptedCase {
  const char* name;
  std::string text;
  Json expected;
};

class ReaderAccepts : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(ReaderAccepts, YieldsValue) {
  const auto value = parse_json(GetParam().text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, GetParam().expected);
}

std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

Json nested_arrays_value(int depth) {
  Json value = Json::array();
  for (int i = 1; i < depth; ++i) value = Json::array({value});
  return value;
}

std::string nested_objects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  return s + std::string(static_cast<std::size_t>(depth), '}');
}

Json nested_objects_value(int depth) {
  Json value = 1;
  for (int i = 0; i < depth; ++i) {
    Json outer = Json::object();
    outer["a"] = std::move(value);
    value = std::move(outer);
  }
  return value;
}

std::string nested_mixed(int pairs) {
  std::string s;
  for (int i = 0; i < pairs; ++i) s += "[{\"k\":";
  s += "[]";
  for (int i = 0; i < pairs; ++i) s += "}]";
  return s;
}

const AcceptedCase kAcceptedCases[] = {
    {"Null", "null", nullptr},
    {"True", "true", true},
    {"False", "false", false},
    {"SpaceAround", " \t\r\n 7 \n\r\t ", 7},
    {"EmptyArray", "[ ]", Json::array()},
    {"EmptyObject", "{ }", Json::object()},
    {"SpacesEverywhere", " { \"a\" : [ 1 , { } , [ ] ] , \"b\" : null } ",
     Json{{"a", Json::array({1, Json::object(), Json::array()})}, {"b", nullptr}}},
    {"DuplicateKeyLaterWins", "{\"a\":1,\"b\":2,\"a\":3}", Json{{"a", 3}, {"b", 2}}},
    {"DuplicateKeyReplacesContainer", "{\"a\":{\"x\":1},\"a\":[2]}", Json{{"a", Json::array({2})}}},
    {"Escapes", R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
    {"UnicodeEscapeAscii", R"("\u0041")", "A"},
    {"UnicodeEscapeNul", R"("a\u0000b")", std::string("a\0b", 3)},
    {"UnicodeEscapeTwoByte", R"("\u00e9")", "\xC3\xA9"},
    {"UnicodeEscapeThreeByte", R"("\u20AC")", "\xE2\x82\xAC"},
    {"SurrogatePair", R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
    {"HighestSurrogatePair", R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
    {"RawUtf8", "\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\"",
     "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
    {"RawDelete", "\"\x7F\"", "\x7F"},
    {"EscapedKey", R"({"a\nb":1})", Json{{"a\nb", 1}}},
    {"ArrayDepth127", nested_arrays(127), nested_arrays_value(127)},
    {"ObjectDepth127", nested_objects(127), nested_objects_value(127)},
    {"MixedDepth127", nested_mixed(63),
     [] {
       Json value = Json::array();
       for (int i = 0; i < 63; ++i) {
         Json object = Json::object();
         object["k"] = std::move(value);
         value = Json::array({std::move(object)});
       }
       return value;
     }()},
    {"UnderflowToZero", "1e-400", 0.0},
    {"LongZeroFraction", "0." + std::string(400, '0') + "1e401", 1.0},
    {"LongFractionUnderflow", "0." + std::string(400, '0') + "1", 0.0},
};

INSTANTIATE_TEST_SUITE_P(Text, ReaderAccepts, ::testing::ValuesIn(kAcceptedCases),
                         testing::case_name<AcceptedCase>);

enum class Held { Unsigned, Signed, Float };

struct NumberCase {
  const char* name;
  const char* text;
  Held held;
  double approx;  // the value as a double, for every class
  bool negative_zero;
};

class ReaderNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReaderNumbers, HoldsTheRightType) {
  const NumberCase& row = GetParam();
  const auto value = parse_json(row.text);
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(value->is_number());
  EXPECT_EQ(value->is_number_unsigned(), row.held == Held::Unsigned);
  EXPECT_EQ(value->is_number_integer(), row.held != Held::Float);
  EXPECT_EQ(value->is_number_float(), row.held == Held::Float);
  const double d = value->get<double>();
  EXPECT_EQ(d, row.approx);
  EXPECT_EQ(std::signbit(d), row.negative_zero || row.approx < 0);
}

const NumberCase kNumberCases[] = {
    {"Zero", "0", Held::Unsigned, 0.0, false},
    {"Positive", "42", Held::Unsigned, 42.0, false},
    {"Negative", "-42", Held::Signed, -42.0, false},
    {"NegativeZero", "-0", Held::Float, -0.0, true},
    {"NegativeZeroFraction", "-0.0", Held::Float, -0.0, true},
    {"NegativeZeroExponent", "-0e5", Held::Float, -0.0, true},
    {"ZeroFraction", "0.0", Held::Float, 0.0, false},
    {"IntegralWithFraction", "5.0", Held::Float, 5.0, false},
    {"IntegralWithExponent", "1e2", Held::Float, 100.0, false},
    {"CapitalExponent", "1E+2", Held::Float, 100.0, false},
    {"NegativeExponent", "25e-1", Held::Float, 2.5, false},
    {"Fraction", "-1.25", Held::Float, -1.25, false},
    {"UnsignedMax", "18446744073709551615", Held::Unsigned, 18446744073709551615.0, false},
    {"PastUnsignedMax", "18446744073709551616", Held::Float, 18446744073709551616.0, false},
    {"SignedMin", "-9223372036854775808", Held::Signed, -9223372036854775808.0, false},
    {"PastSignedMin", "-9223372036854775809", Held::Float, -9223372036854775809.0, false},
    {"SignedMaxIsUnsigned", "9223372036854775807", Held::Unsigned, 9223372036854775807.0, false},
    {"DoubleMax", "1.7976931348623157e308", Held::Float, std::numeric_limits<double>::max(), false},
    {"Subnormal", "5e-324", Held::Float, std::numeric_limits<double>::denorm_min(), false},
    {"Underflow", "1e-400", Held::Float, 0.0, false},
    {"NegativeUnderflow", "-1e-400", Held::Float, -0.0, true},
};

INSTANTIATE_TEST_SUITE_P(Text, ReaderNumbers, ::testing::ValuesIn(kNumberCases),
                         testing::case_name<NumberCase>);

TEST(Reader, KeepsExactIntegers) {
  const auto value = parse_json("[18446744073709551615,-9223372036854775808,9007199254740993]");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ((*value)[0].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ((*value)[1].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ((*value)[2].get<std::uint64_t>(), 9007199254740993u);
}

TEST(Reader, ReadsOneMegabyteBody) {
  std::string text = "[";
  while (text.size() < (1u << 20)) {
    if (text.size() > 1) text += ',';
    text += R"({"id":123456,"title":"Caf\u00e9 chair \u2014 oak","price":12.5,"tags":["a","b"]})";
  }
  text += ']';
  const auto value = parse_json(text);
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(value->is_array());
  EXPECT_GT(value->size(), 10000u);
  EXPECT_EQ((*value)[0]["title"], "Caf\xC3\xA9 chair \xE2\x80\x94 oak");
}

// One parse reads at most kJsonValueLimit values, whatever their kind.

struct BudgetCase {
  const char* name;
  std::string element;  // repeated inside one array
  std::size_t values_per_element;
  bool at_the_limit;  // else one element more than fits
};

class ReaderBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(ReaderBudget, CountsEveryValue) {
  const BudgetCase& row = GetParam();
  // The array itself is one value.
  std::size_t count = (kJsonValueLimit - 1) / row.values_per_element;
  if (!row.at_the_limit) count += 1;
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += row.element;
  }
  text += ']';
  JsonFault fault = JsonFault::Syntax;
  EXPECT_EQ(parse_json(text, fault).has_value(), row.at_the_limit);
  EXPECT_EQ(fault, row.at_the_limit ? JsonFault::None : JsonFault::TooManyValues);
}

TEST(ReaderFault, SaysWhyATextDidNotParse) {
  JsonFault fault = JsonFault::None;
  EXPECT_FALSE(parse_json("[1,", fault));
  EXPECT_EQ(fault, JsonFault::Syntax);
  // Too deep is a fault of the text; stopping at the budget says nothing of the rest.
  EXPECT_FALSE(
      parse_json(std::string(kJsonDepthLimit, '[') + std::string(kJsonDepthLimit, ']'), fault));
  EXPECT_EQ(fault, JsonFault::Syntax);
  EXPECT_TRUE(parse_json("{}", fault));
  EXPECT_EQ(fault, JsonFault::None);
}

const BudgetCase kBudgetCases[] = {
    {"ZerosAtTheLimit", "0", 1, true},
    {"ZerosOverTheLimit", "0", 1, false},
    {"EmptyObjectsAtTheLimit", "{}", 1, true},
    {"EmptyObjectsOverTheLimit", "{}", 1, false},
    {"MembersCountByTheirValues", R"({"a":0,"b":[]})", 3, true},
    {"MembersOverTheLimit", R"({"a":0,"b":[]})", 3, false},
    {"NestedArraysCountEveryLevel", "[[0]]", 3, true},
    {"NestedArraysOverTheLimit", "[[0]]", 3, false},
};

INSTANTIATE_TEST_SUITE_P(Values, ReaderBudget, ::testing::ValuesIn(kBudgetCases),
                         testing::case_name<BudgetCase>);

}  // namespace
}  // namespace tessary
