/*
 * Tests RestClient: reading the base URL and agent token from environment variables, the fixed
 * defaults, plain URL joining, and the timeout on the HTTP client it builds. A last table sends a
 * real request to a local server. It checks when the token goes out as an "Agent <token>"
 * authorization header and when the header is left off.
 */
#include "core/src/rest/rest_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/cases.hpp"
#include "tests/support/local_server.hpp"

namespace tessary {
namespace {

// Sets or unsets one variable for the case; every case runs in a process of its own.
void set_variable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// nullopt unsets the variable; an empty string sets it empty, which the rows treat like unset.
struct EnvCase {
  const char* name;
  std::optional<std::string> base_url;
  std::optional<std::string> token;
  std::string expected_base_url;
  std::string expected_token;
};

class FromEnv : public ::testing::TestWithParam<EnvCase> {};

TEST_P(FromEnv, ReadsBothVariables) {
  set_variable("TESSARY_BASE_URL", GetParam().base_url);
  set_variable("TESSARY_AGENT_TOKEN", GetParam().token);
  const RestClient client = RestClient::from_env();
  EXPECT_EQ(client.base_url, GetParam().expected_base_url);
  EXPECT_EQ(client.agent_token, GetParam().expected_token);
}

const std::string kDefault(DEFAULT_BASE_URL);

// An empty or invalid UTF-8 value falls back: the base URL to the default, the token to empty. Any
// other value, even a malformed URL or one with blanks, is kept unchanged.
const EnvCase kEnvCases[] = {
    {"BothUnset", std::nullopt, std::nullopt, kDefault, ""},
    {"BothEmpty", "", "", kDefault, ""},
    {"UsedAsRead", "http://127.0.0.1:8080/api", "tok-123", "http://127.0.0.1:8080/api", "tok-123"},
    {"SpacesAndSlashKept", "  https://x.test/api/ ", " tok ", "  https://x.test/api/ ", " tok "},
    {"MalformedUrlKept", "::not a url::", "t", "::not a url::", "t"},
    {"InvalidUtf8BaseUrl", "https://x.test/\xFF", "t", kDefault, "t"},
    {"InvalidUtf8Token", "https://x.test", "tok\xC0\xAF", "https://x.test", ""},
    {"NonAsciiKept", "https://\xC3\xA9.test", "t\xC3\xA9", "https://\xC3\xA9.test", "t\xC3\xA9"},
};

INSTANTIATE_TEST_SUITE_P(Variables, FromEnv, ::testing::ValuesIn(kEnvCases),
                         testing::case_name<EnvCase>);

TEST(DefaultBaseUrl, IsHttpsWithApiPath) {
  EXPECT_EQ(DEFAULT_BASE_URL, "https://api.tessary.com/api");
  EXPECT_EQ(REQUEST_TIMEOUT_SECS, 10u);
  EXPECT_EQ(UPLOAD_TIMEOUT_SECS, 60u);
}

TEST(JoinUrl, ConcatenatesPlainly) {
  // join_url only appends the path. A trailing slash on the base gives a double slash, blanks are
  // not trimmed, and nothing is escaped.
  EXPECT_EQ(join_url({"https://x.test/api", ""}, "/v1/items"), "https://x.test/api/v1/items");
  EXPECT_EQ(join_url({"https://x.test/api/", ""}, "/v1/items"), "https://x.test/api//v1/items");
  EXPECT_EQ(join_url({" https://x.test ", ""}, "/health"), " https://x.test /health");
  EXPECT_EQ(join_url({"https://x.test", ""}, ""), "https://x.test");
  EXPECT_EQ(join_url({"", ""}, "/v1/a b"), "/v1/a b");
}

TEST(BuildHttpClient, SetsTheTimeoutInWholeSeconds) {
  EXPECT_EQ(build_http_client({"", ""}, 10).timeout(), std::chrono::seconds(10));
  EXPECT_EQ(build_http_client({"", ""}, 60).timeout(), std::chrono::seconds(60));
}

struct TokenCase {
  const char* name;
  std::string token;
  bool sent;
};

class AuthorizationRule : public ::testing::TestWithParam<TokenCase> {};

TEST_P(AuthorizationRule, DecidesTheHeaderOnTheWire) {
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  ::unsetenv("all_proxy");
  // The proxy variables were cleared just above, so the request reaches this server directly and
  // the headers it received can be read.
  testing::LocalServer server;
  const RestClient rest{server.base_url(), GetParam().token};
  const http::Client client = build_http_client(rest, REQUEST_TIMEOUT_SECS);
  // The call must succeed; the not-found code passed along only matters when the answer is a 404.
  ASSERT_TRUE(runtime::sync_wait(send_request(client, {"GET", join_url(rest, "/v1/wallet"), {}, {}},
                                              ErrorCode::ITEM_NOT_FOUND)));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string* header = requests[0].header("authorization");
  // The client's authorization() agrees with what was sent: the header value when one went out,
  // nothing otherwise.
  if (GetParam().sent) {
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(*header, "Agent " + GetParam().token);
    EXPECT_EQ(client.authorization(), "Agent " + GetParam().token);
  } else {
    EXPECT_EQ(header, nullptr);
    EXPECT_FALSE(client.authorization());
  }
}

// Tab, inner blanks and bytes from 0x80 up still send the header. Line feed, carriage return, NUL,
// DEL and the listed bytes below 0x20 suppress it, as does an empty token, so a token that would
// break the header line is never sent.
const TokenCase kTokenCases[] = {
    {"Plain", "abc.DEF-123_~", true},
    {"Empty", "", false},
    {"Tab", "ab\tcd", true},
    {"NonAscii", "t\xC3\xB6k\xE2\x82\xAC", true},
    {"InnerSpace", "a b", true},
    {"LineFeed", "ab\ncd", false},
    {"CarriageReturn", "ab\rcd", false},
    {"CrLfInjection", "x\r\nX-Evil: 1", false},
    {"Nul", std::string("ab\0cd", 5), false},
    {"Byte01", "ab\x01", false},
    {"Byte08", "\x08", false},
    {"Byte0B", "a\x0B", false},
    {"Byte1F", "a\x1F", false},
    {"Del", "a\x7F", false},
    {"Byte80", "a\x80", true},
};

INSTANTIATE_TEST_SUITE_P(Tokens, AuthorizationRule, ::testing::ValuesIn(kTokenCases),
                         testing::case_name<TokenCase>);

}  // namespace
}  // namespace tessary
