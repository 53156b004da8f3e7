#include "core/src/http/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/cases.hpp"

namespace tessary {
namespace {

using namespace std::string_view_literals;

struct UrlCase {
  const char* name;
  std::string_view input;
  std::string_view base;  // empty: parsed as an absolute URL
  bool parses;
  std::string_view href;
};

void PrintTo(const UrlCase& row, std::ostream* out) {
  *out << row.name;
}

const UrlCase kUrlCases[] = {
#include "tests/core/http/url_cases.inc"
};

class ReferenceUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ReferenceUrl, ParsesLikeTheReference) {
  const UrlCase& row = GetParam();
  std::optional<url::Url> base;
  if (!row.base.empty()) {
    base = url::parse(row.base);
    ASSERT_TRUE(base) << "base " << row.base;
  }
  auto parsed = url::parse(row.input, base ? &*base : nullptr);
  if (!row.parses) {
    EXPECT_FALSE(parsed) << "parsed as " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed) << "expected " << row.href;
  EXPECT_EQ(parsed->href(), row.href);
  // A serialised URL reads back as itself.
  auto again = url::parse(parsed->href());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->href(), row.href);
}

INSTANTIATE_TEST_SUITE_P(Generated, ReferenceUrl, ::testing::ValuesIn(kUrlCases),
                         testing::case_name<UrlCase>);

TEST(UrlParts, SplitsAnAbsoluteUrl) {
  auto parsed = url::parse("HTTPS://Us%65r:p%40ss@Example.COM:8443/a/./b/../c?x=1&y#top");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_EQ(parsed->username, "Us%65r");
  EXPECT_EQ(parsed->password, "p%40ss");
  EXPECT_EQ(parsed->host, "example.com");
  EXPECT_EQ(parsed->port, 8443);
  EXPECT_EQ(parsed->path, "/a/c");
  EXPECT_EQ(parsed->query, "x=1&y");
  EXPECT_EQ(parsed->fragment, "top");
  EXPECT_EQ(parsed->effective_port(), 8443);
}

TEST(UrlParts, LeavesOutTheDefaultPort) {
  auto http = url::parse("http://h:80/");
  auto https = url::parse("https://h:443/");
  ASSERT_TRUE(http && https);
  EXPECT_EQ(http->port, std::nullopt);
  EXPECT_EQ(http->effective_port(), 80);
  EXPECT_EQ(https->port, std::nullopt);
  EXPECT_EQ(https->effective_port(), 443);
}

TEST(UrlParts, TellsAnEmptyQueryFromNone) {
  auto empty = url::parse("http://h/p?#");
  auto none = url::parse("http://h/p");
  ASSERT_TRUE(empty && none);
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");
  EXPECT_EQ(none->query, std::nullopt);
  EXPECT_EQ(none->fragment, std::nullopt);
  EXPECT_EQ(empty->href(), "http://h/p?#");
}

TEST(UrlRequestForm, DropsUserInfoAndFragment) {
  auto parsed = url::parse("https://user:secret@h.example:8443/p?q=1#frag");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->href_for_request(), "https://h.example:8443/p?q=1");
  EXPECT_EQ(parsed->href(), "https://user:secret@h.example:8443/p?q=1#frag");
}

TEST(UrlRequestForm, KeepsAnEmptyQuery) {
  auto parsed = url::parse("http://:secret@h/?#");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->href_for_request(), "http://h/?");
}

TEST(UrlRequestForm, SplitsIntoHostAndTarget) {
  auto explicit_port = url::parse("http://u:p@[::1]:8080/a?#f");
  auto default_port = url::parse("https://H.example:443/p");
  ASSERT_TRUE(explicit_port && default_port);
  EXPECT_EQ(explicit_port->host_and_port(), "[::1]:8080");
  EXPECT_EQ(explicit_port->path_and_query(), "/a?");
  EXPECT_EQ(default_port->host_and_port(), "h.example");
  EXPECT_EQ(default_port->path_and_query(), "/p");
}

TEST(UrlRequestForm, MatchesHrefWithoutUserInfoOrFragment) {
  auto parsed = url::parse("http://[::1]:8080/a%20b?c d");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->href_for_request(), parsed->href());
  EXPECT_EQ(parsed->href_for_request(), "http://[::1]:8080/a%20b?c%20d");
}

// Bytes that a server may put in a Location header but no JavaScript string can hold.
TEST(UrlBytes, ReplacesIllFormedUtf8InThePath) {
  auto parsed = url::parse("http://h/\xFF\xC3(\xE2\x82");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->path, "/%EF%BF%BD%EF%BF%BD(%EF%BF%BD");
}

TEST(UrlBytes, RefusesIllFormedUtf8InTheHost) {
  EXPECT_FALSE(url::parse("http://a\xFF.com/"));
  EXPECT_FALSE(url::parse("http://\xED\xA0\x80.com/"));
}

TEST(UrlBytes, KeepsAnEmbeddedNulEncoded) {
  auto parsed = url::parse("http://h/a\0b?c\0#d\0e"sv);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->href(), "http://h/a%00b?c%00#d%00e");
  EXPECT_FALSE(url::parse("http://a\0b/"sv));
}

TEST(UrlBase, RefusesReferencesAgainstAnotherScheme) {
  url::Url base;
  base.scheme = "ftp";
  base.host = "h";
  base.path = "/a/b";
  EXPECT_FALSE(url::parse("c", &base));
  EXPECT_FALSE(url::parse("//other/", &base));
  auto absolute = url::parse("http://other/x", &base);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->href(), "http://other/x");
}

TEST(UrlBase, RefusesAReferenceWithoutBase) {
  EXPECT_FALSE(url::parse("/path"));
  EXPECT_FALSE(url::parse("//host/path"));
  EXPECT_FALSE(url::parse("?q"));
}

TEST(UrlBase, KeepsTheBaseUserInfoForAPath) {
  auto base = url::parse("http://u:p@h:81/a/b?q#f");
  ASSERT_TRUE(base);
  auto resolved = url::parse("../c", &*base);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->href(), "http://u:p@h:81/c");
  EXPECT_EQ(resolved->href_for_request(), "http://h:81/c");
}

TEST(UrlLength, ParsesALongUrl) {
  std::string long_path = "http://h/" + std::string(200000, 'a') + "?" + std::string(200000, 'b');
  auto parsed = url::parse(long_path);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->href().size(), long_path.size());
  std::string long_host = "http://" + std::string(100000, 'x') + ".com/";
  auto host = url::parse(long_host);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->host.size(), 100004u);
}

struct FormCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string encoded;
};

void PrintTo(const FormCase& row, std::ostream* out) {
  *out << row.name;
}

class FormEncoding : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormEncoding, Serialises) {
  EXPECT_EQ(url::form_urlencode(GetParam().pairs), GetParam().encoded);
}

const FormCase kFormCases[] = {
    {"NoPairs", {}, ""},
    {"OnePair", {{"q", "lamp"}}, "q=lamp"},
    {"PairsInOrder", {{"b", "2"}, {"a", "1"}, {"b", "3"}}, "b=2&a=1&b=3"},
    {"SpaceBecomesPlus", {{"q", "red lamp"}}, "q=red+lamp"},
    {"PlusIsEncoded", {{"q", "a+b"}}, "q=a%2Bb"},
    {"KeptCharacters", {{"az-AZ_09.*", "*-._"}}, "az-AZ_09.*=*-._"},
    {"ReservedCharacters", {{"k", "&=?#/%~!'()"}}, "k=%26%3D%3F%23%2F%25%7E%21%27%28%29"},
    {"EmptyNameAndValue", {{"", ""}, {"a", ""}}, "=&a="},
    {"Utf8Bytes", {{"city", "K\xC3\xB6ln"}}, "city=K%C3%B6ln"},
    {"ControlBytes", {{"t", std::string("\0\t\n\x7F", 4)}}, "t=%00%09%0A%7F"},
    {"NonUtf8Byte", {{"b", "\xFF"}}, "b=%FF"},
};

INSTANTIATE_TEST_SUITE_P(Pairs, FormEncoding, ::testing::ValuesIn(kFormCases),
                         testing::case_name<FormCase>);

}  // namespace
}  // namespace tessary
