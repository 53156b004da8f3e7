#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/src/json/json.hpp"
#include "tests/support/cases.hpp"

namespace tessary {
namespace {

struct ReleaseCase {
  const char* name;
  std::function<Json()> make;
};

class Release : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(Release, LeavesAnEmptyValueOfTheSameKind) {
  Json value = GetParam().make();
  const Json::value_t kind = value.type();
  release_json(value);
  EXPECT_EQ(value.type(), kind);
  EXPECT_TRUE(value.empty()) << write_json(value);
}

// `depth` arrays inside each other, each also holding a number and an object.
Json nested(int depth) {
  Json root = Json::array();
  Json* inner = &root;
  for (int i = 0; i < depth; ++i) {
    inner->push_back(i);
    inner->push_back(Json{{"k", Json::array({1, "x"})}});
    inner->push_back(Json::array());
    inner = &inner->back();
  }
  return root;
}

const ReleaseCase kReleaseCases[] = {
    {"EmptyArray", [] { return Json::array(); }},
    {"FlatArray", [] { return *parse_json("[1,\"two\",null,true,{},[]]"); }},
    {"ObjectOfContainers", [] { return *parse_json(R"({"a":{"b":[1,{"c":{}}]},"d":[[],[[]]]})"); }},
    {"DeepestParseable",
     [] {
       return *parse_json(std::string(kJsonDepthLimit - 1, '[') +
                          std::string(kJsonDepthLimit - 1, ']'));
     }},
    {"DeeperThanAnyParse", [] { return nested(10 * kJsonDepthLimit); }},
};

INSTANTIATE_TEST_SUITE_P(Values, Release, ::testing::ValuesIn(kReleaseCases),
                         testing::case_name<ReleaseCase>);

TEST(Release, LeavesScalarsAlone) {
  Json text = "kept";
  release_json(text);
  EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace tessary
