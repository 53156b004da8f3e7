#include "core/src/base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/cases.hpp"

namespace tessary {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

class Utf8Validation : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validation, Classifies) {
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
}

const Utf8Case kUtf8Cases[] = {
    {"Empty", "", true},
    {"Ascii", "items:read", true},
    {"TwoByte", "\xC3\xA9", true},
    {"EmDash", "\xE2\x80\x94", true},
    {"FourByte", "\xF0\x9F\x98\x80", true},
    {"MaxCodePoint", "\xF4\x8F\xBF\xBF", true},
    {"NulByte", std::string("a\0b", 3), true},
    {"LoneContinuation", "\x80", false},
    {"OverlongSlash", "\xC0\xAF", false},
    {"OverlongThreeByte", "\xE0\x80\xAF", false},
    {"Surrogate", "\xED\xA0\x80", false},
    {"AboveMax", "\xF4\x90\x80\x80", false},
    {"Truncated", "\xE2\x80", false},
    {"BadContinuation", "\xE2\x28\xA1", false},
    {"ByteFF", "\xFF", false},
};

INSTANTIATE_TEST_SUITE_P(Bytes, Utf8Validation, ::testing::ValuesIn(kUtf8Cases),
                         testing::case_name<Utf8Case>);

}  // namespace
}  // namespace tessary
