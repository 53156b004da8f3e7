/*
 * Checks the JSON writer in three ways: append_json_double and append_json_string against tables
 * of expected text, write_json on whole Json values, and parse_json followed by write_json. Each
 * table feeds a parameterised GoogleTest suite, with the row's name field used for the test name.
 * The expected texts fix the writer's rules: shortest round-tripping digits, a trailing ".0" on
 * integral doubles, exponent form outside the plain range, null for values JSON cannot hold, only
 * the escapes JSON requires, and object keys sorted by bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/src/json/json.hpp"
#include "tests/support/cases.hpp"

namespace tessary {
namespace {

// One row: the test's name, the double, and the exact text both entry points must produce.
struct DoubleCase {
  const char* name;
  double value;
  const char* text;
};

class WriterDoubles : public ::testing::TestWithParam<DoubleCase> {};

// Checks both the direct append into an empty string and write_json on a Json holding the double,
// so the two paths must agree on every row.
TEST_P(WriterDoubles, UsesShortestForm) {
  std::string out;
  append_json_double(out, GetParam().value);
  EXPECT_EQ(out, GetParam().text);
  EXPECT_EQ(write_json(Json(GetParam().value)), GetParam().text);
}

// Plain notation covers magnitudes from 1e-5 up to just below 1e16. For example,
// 9999999999999998.0 stays plain while 1e16 becomes 1e+16, and 0.0000099 becomes 9.9e-6. Positive
// exponents keep their "+", negative ones are not zero-padded, 0.1 + 0.2 needs all 17 digits to
// read back exactly, and NaN and both infinities become null.
const DoubleCase kDoubleCases[] = {
    {"Zero", 0.0, "0.0"},
    {"NegativeZero", -0.0, "-0.0"},
    {"Integral", 5.0, "5.0"},
    {"NegativeIntegral", -5.0, "-5.0"},
    {"Fraction", 1.5, "1.5"},
    {"Tenth", 0.1, "0.1"},
    {"NotExactSum", 0.1 + 0.2, "0.30000000000000004"},
    {"Hundred", 100.0, "100.0"},
    {"Price", 12.99, "12.99"},
    {"LargestPlain", 1e15, "1000000000000000.0"},
    {"LargestPlainDigits", 9999999999999998.0, "9999999999999998.0"},
    {"PlainWithFraction", 123456789012.345, "123456789012.345"},
    {"SmallestPlain", 0.00001, "0.00001"},
    {"SmallPlainDigits", 0.000012345, "0.000012345"},
    {"FirstExponent", 1e16, "1e+16"},
    {"ExponentWithFraction", 1.2345e20, "1.2345e+20"},
    {"BelowPlain", 1e-6, "1e-6"},
    {"JustBelowPlain", 0.0000099, "9.9e-6"},
    {"SmallFraction", 1.5e-7, "1.5e-7"},
    {"NegativeSmall", -1.5e-7, "-1.5e-7"},
    {"TwoDigitExponent", 1e100, "1e+100"},
    {"DoubleMax", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    {"DoubleMin", std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
    {"Subnormal", std::numeric_limits<double>::denorm_min(), "5e-324"},
    {"UnsignedMaxAsDouble", 18446744073709551616.0, "1.8446744073709552e+19"},
    {"NaN", std::numeric_limits<double>::quiet_NaN(), "null"},
    {"Infinity", std::numeric_limits<double>::infinity(), "null"},
    {"NegativeInfinity", -std::numeric_limits<double>::infinity(), "null"},
};

INSTANTIATE_TEST_SUITE_P(Value, WriterDoubles, ::testing::ValuesIn(kDoubleCases),
                         testing::case_name<DoubleCase>);

// text is a std::string rather than a pointer so the Nul row can hold an embedded zero byte.
struct StringCase {
  const char* name;
  std::string text;
  const char* written;
};

class WriterStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(WriterStrings, EscapesOnlyWhatMustBe) {
  // Starting from "x" shows that the string is appended after existing text, not written over it.
  std::string out = "x";
  append_json_string(out, GetParam().text);
  EXPECT_EQ(out, std::string("x") + GetParam().written);
}

const StringCase kStringCases[] = {
    {"Empty", "", R"("")"},
    {"Plain", "abc", R"("abc")"},
    {"Quote", "a\"b", R"("a\"b")"},
    {"Backslash", "a\\b", R"("a\\b")"},
    {"NamedControls", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
    {"Nul", std::string("a\0b", 3), R"("a\u0000b")"},
    {"OtherControls", "\x01\x0B\x1F", R"("\u0001\u000b\u001f")"},
    {"SolidusRaw", "a/b", R"("a/b")"},
    {"DeleteRaw", "\x7F", "\"\x7F\""},
    {"NonAsciiRaw", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80",
     "\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\""},
    {"LineSeparatorRaw", "\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
    {"EscapeAtBothEnds", "\"mid\"", R"("\"mid\"")"},
};

INSTANTIATE_TEST_SUITE_P(Text, WriterStrings, ::testing::ValuesIn(kStringCases),
                         testing::case_name<StringCase>);

// Integers keep every digit and get no ".0", even at uint64 max and int64 min, which a double
// could not hold exactly.
TEST(Writer, WritesIntegersInDecimal) {
  EXPECT_EQ(write_json(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(write_json(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(write_json(Json(std::int64_t{-1})), "-1");
  EXPECT_EQ(write_json(Json(std::uint64_t{0})), "0");
  EXPECT_EQ(write_json(Json(std::int64_t{0})), "0");
}

// Output is compact: no spaces after commas or colons, and empty containers stay as [] and {}.
TEST(Writer, WritesCompactScalarsAndContainers) {
  EXPECT_EQ(write_json(Json()), "null");
  EXPECT_EQ(write_json(Json(true)), "true");
  EXPECT_EQ(write_json(Json(false)), "false");
  EXPECT_EQ(write_json(Json::array()), "[]");
  EXPECT_EQ(write_json(Json::object()), "{}");
  EXPECT_EQ(write_json(Json::array({1, "a", nullptr, Json::array(), Json::object()})),
            R"([1,"a",null,[],{}])");
}

// Keys are inserted out of order and compared as unsigned bytes, so "B" (0x42) precedes "a"
// (0x61), which precedes "b", and the key whose first byte is 0xC3 comes last. At the top level
// "a" precedes "aa" because a prefix sorts first. The same inner object sits both directly and
// inside an array, so sorting must reach every depth.
TEST(Writer, SortsKeysByBytesAtEveryLevel) {
  Json inner = Json::object();
  inner["b"] = 1;
  inner["B"] = 2;
  inner["\xC3\xA9"] = 3;
  inner["a"] = 4;
  Json value = Json::object();
  value["z"] = Json::array({inner});
  value["aa"] = inner;
  value["a"] = nullptr;
  EXPECT_EQ(write_json(value),
            "{\"a\":null,\"aa\":{\"B\":2,\"a\":4,\"b\":1,\"\xC3\xA9\":3},"
            "\"z\":[{\"B\":2,\"a\":4,\"b\":1,\"\xC3\xA9\":3}]}");
}

// The existing "[" is kept, so the result is the prefix followed by the written array.
TEST(Writer, AppendsToExistingText) {
  std::string out = "[";
  append_json(out, Json::array({1, 2}));
  EXPECT_EQ(out, "[[1,2]");
}

// Binary and discarded values, and a NaN nested in an object, each become null while the
// surrounding keys are still written.
TEST(Writer, WritesNullForKindsWithoutJsonForm) {
  EXPECT_EQ(write_json(Json::binary({1, 2, 3})), "null");
  EXPECT_EQ(write_json(Json(Json::value_t::discarded)), "null");
  Json value = Json::object();
  value["bin"] = Json::binary({0xFF});
  value["nan"] = std::nan("");
  EXPECT_EQ(write_json(value), R"({"bin":null,"nan":null})");
}

struct RoundTripCase {
  const char* name;
  const char* text;     // as a server might send it
  const char* written;  // as the writer gives it back
};

class ReadThenWrite : public ::testing::TestWithParam<RoundTripCase> {};

// The written text is parsed and written again; getting the same text back shows the writer's
// output is stable under a second round.
TEST_P(ReadThenWrite, GivesCanonicalText) {
  const auto value = parse_json(GetParam().text);
  ASSERT_TRUE(value.has_value());
  const std::string written = write_json(*value);
  EXPECT_EQ(written, GetParam().written);
  const auto again = parse_json(written);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(write_json(*again), written);
}

const RoundTripCase kRoundTripCases[] = {
    {"Spaces", " { \"b\" : [ 1 , 2 ] , \"a\" : { } } ", R"({"a":{},"b":[1,2]})"},
    {"NestedKeyOrder", R"({"z":{"y":1,"x":2},"m":[{"d":1,"c":2}]})",
     R"({"m":[{"c":2,"d":1}],"z":{"x":2,"y":1}})"},
    {"NumberForms", "[1E2,1.50,-0,-0.0,0e0,1e16,0.000001,12345678901234567890,1e-400]",
     "[100.0,1.5,-0.0,-0.0,0.0,1e+16,1e-6,12345678901234567890,0.0]"},
    {"IntegerBounds", "[18446744073709551615,18446744073709551616,-9223372036854775809]",
     "[18446744073709551615,1.8446744073709552e+19,-9.223372036854776e+18]"},
    {"EscapesNormalised", R"(["\/","\u0041","\u00e9","\u001F","\u007f","\uD83D\uDE00"])",
     "[\"/\",\"A\",\"\xC3\xA9\",\"\\u001f\",\"\x7F\",\"\xF0\x9F\x98\x80\"]"},
    {"DuplicateKeys", R"({"a":1,"a":2})", R"({"a":2})"},
};

INSTANTIATE_TEST_SUITE_P(Text, ReadThenWrite, ::testing::ValuesIn(kRoundTripCases),
                         testing::case_name<RoundTripCase>);

// The values sit at the edges of the plain range (1e-5, 9.999999999999999e15, 1e16), at the
// smallest subnormal and at the largest double. The is_number_float check shows that integral
// doubles such as 4.35e15 keep their ".0" and are not read back as integers.
TEST(ReadThenWrite, DoublesSurviveExactly) {
  const double values[] = {0.1,
                           1.0 / 3.0,
                           2.0 / 3.0e-7,
                           123456.789e10,
                           5e-324,
                           1e-5,
                           9.999999999999999e15,
                           1e16,
                           -2.5e-300,
                           4.35e15,
                           std::numeric_limits<double>::max()};
  for (const double v : values) {
    const std::string text = write_json(Json(v));
    const auto back = parse_json(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_TRUE(back->is_number_float()) << text;
    EXPECT_EQ(back->get<double>(), v) << text;
  }
}

}  // namespace
}  // namespace tessary
