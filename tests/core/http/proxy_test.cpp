/*
 * Checks how the client picks a proxy from environment variables and how it sends through it.
 * choose_proxy is driven by rows of variables and compared with an expected proxy URL and NO_PROXY
 * text. no_proxy_covers is driven by rows of list and host. Wire tests then send real requests
 * through Client to local LocalServer, ProxyServer and SocksServer instances: absolute-form
 * requests for http, CONNECT tunnels for https, SOCKS handshakes of versions 4 and 5, and direct
 * connections when NO_PROXY or REQUEST_METHOD apply. Each case sets its variables through
 * use_environment, which first clears the whole set.
 */
#include "core/src/http/proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/src/base/ascii.hpp"
#include "core/src/http/http_client.hpp"
#include "core/src/http/http_test_seam.hpp"
#include "core/src/http/no_proxy.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/proxy_server.hpp"
#include "tests/support/socks_server.hpp"
#include "tests/support/test_certs.hpp"

namespace tessary::http {
namespace {

using Environment = std::vector<std::pair<const char*, std::string>>;

// Every case runs in a process of its own, so the variables may be set freely.
void use_environment(const Environment& environment) {
  // Besides the proxy variables, REQUEST_METHOD is cleared too, so a row sees only the variables
  // it lists.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
    ::unsetenv(name);
  }
  for (const auto& [name, value] : environment) ::setenv(name, value.c_str(), 1);
}

struct ChoiceCase {
  const char* name;
  Environment environment;
  const char* scheme;
  // Expected result: the normalised proxy URL, or empty when no proxy is used.
  std::string proxy;
  std::string no_proxy;
};

class ProxyChoiceRules : public ::testing::TestWithParam<ChoiceCase> {};

// Whether the system keeps one variable for names that differ in case alone, as Windows does.
bool names_ignore_case() {
  ::setenv("tessary_case_probe", "1", 1);
  // Only the lowercase name was set. Finding it under the uppercase name means both spellings
  // reach one variable.
  const bool one = std::getenv("TESSARY_CASE_PROBE") != nullptr;
  ::unsetenv("tessary_case_probe");
  return one;
}

// Compares every pair ignoring ASCII case. For example, it returns true for a row listing both
// HTTPS_PROXY and https_proxy.
bool names_a_variable_twice(const Environment& environment) {
  for (std::size_t i = 0; i < environment.size(); ++i) {
    for (std::size_t j = i + 1; j < environment.size(); ++j) {
      if (ascii::equals_ignoring_case(environment[i].first, environment[j].first)) return true;
    }
  }
  return false;
}

TEST_P(ProxyChoiceRules, PickTheVariable) {
  // On such a system the second setenv would overwrite the first, so the row could not express
  // what it tests. It is skipped rather than failed.
  if (names_a_variable_twice(GetParam().environment) && names_ignore_case()) {
    GTEST_SKIP() << "this system has one variable for both spellings of the name";
  }
  use_environment(GetParam().environment);
  // Selection depends only on the target's scheme, passed here as "http" or "https".
  const ProxyChoice choice = choose_proxy(GetParam().scheme);
  EXPECT_EQ(choice.proxy, GetParam().proxy);
  // The NO_PROXY text is passed on as written, with NO_PROXY taking precedence over no_proxy.
  EXPECT_EQ(choice.no_proxy, GetParam().no_proxy);
}

const ChoiceCase kChoiceCases[] = {
    {"NothingSet", {}, "https", "", ""},
    {"HttpsUsesHttpsProxy",
     {{"HTTPS_PROXY", "http://p.test:3128"}, {"HTTP_PROXY", "http://q.test:1"}},
     "https",
     "http://p.test:3128/",
     ""},
    {"HttpUsesHttpProxy",
     {{"HTTPS_PROXY", "http://p.test:3128"}, {"HTTP_PROXY", "http://q.test:1"}},
     "http",
     "http://q.test:1/",
     ""},
    {"HttpIgnoresHttpsProxy", {{"HTTPS_PROXY", "http://p.test:3128"}}, "http", "", ""},
    {"UpperBeforeLower",
     {{"HTTPS_PROXY", "http://upper.test"}, {"https_proxy", "http://lower.test"}},
     "https",
     "http://upper.test:80/",
     ""},
    {"LowerWhenUpperUnset",
     {{"https_proxy", "http://lower.test"}},
     "https",
     "http://lower.test:80/",
     ""},
    {"AllProxyFallback",
     {{"ALL_PROXY", "http://all.test:8080"}},
     "https",
     "http://all.test:8080/",
     ""},
    {"AllProxyLower", {{"all_proxy", "http://all.test"}}, "http", "http://all.test:80/", ""},
    {"UnusableFallsBackToAll",
     {{"HTTPS_PROXY", "http://[bad"}, {"ALL_PROXY", "http://all.test"}},
     "https",
     "http://all.test:80/",
     ""},
    {"EmptyUpperDoesNotReachLower",
     {{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower.test"}, {"ALL_PROXY", "http://all.test"}},
     "https",
     "http://all.test:80/",
     ""},
    {"OtherSchemeIsUnusable", {{"HTTPS_PROXY", "socks9://p.test"}}, "https", "", ""},
    {"HttpDefaultPortWrittenOut",
     {{"HTTP_PROXY", "http://p.test:80"}},
     "http",
     "http://p.test:80/",
     ""},
    {"WithoutSchemeMeansHttp", {{"HTTP_PROXY", "p.test:3128"}}, "http", "http://p.test:3128/", ""},
    {"HttpsProxyUrl", {{"HTTPS_PROXY", "https://p.test"}}, "https", "https://p.test:443/", ""},
    {"UserInfoKeptForTheProxy",
     {{"HTTP_PROXY", "http://u:p@p.test:1"}},
     "http",
     "http://u:p@p.test:1/",
     ""},
    {"NoProxyHandedOn",
     {{"HTTP_PROXY", "http://p.test"}, {"no_proxy", "a.test, .b.test"}},
     "http",
     "http://p.test:80/",
     "a.test, .b.test"},
    {"NoProxyUpperFirst",
     {{"HTTP_PROXY", "http://p.test"}, {"NO_PROXY", "up.test"}, {"no_proxy", "low.test"}},
     "http",
     "http://p.test:80/",
     "up.test"},
    {"RequestMethodDisablesAll",
     {{"REQUEST_METHOD", "GET"},
      {"HTTPS_PROXY", "http://p.test"},
      {"ALL_PROXY", "http://all.test"}},
     "https",
     "",
     ""},
    {"EmptyRequestMethodDisablesAll",
     {{"REQUEST_METHOD", ""}, {"HTTP_PROXY", "http://p.test"}},
     "http",
     "",
     ""},
    {"Socks4IsUsable",
     {{"HTTP_PROXY", "socks4://p.test:1080"}},
     "http",
     "socks4://p.test:1080",
     ""},
    {"Socks4aIsUsable",
     {{"HTTPS_PROXY", "socks4a://p.test:9050"}},
     "https",
     "socks4a://p.test:9050",
     ""},
    {"Socks5IsUsable", {{"all_proxy", "socks5://p.test:1080"}}, "http", "socks5://p.test:1080", ""},
    {"Socks5hIsUsable",
     {{"ALL_PROXY", "socks5h://127.0.0.1:1080"}},
     "https",
     "socks5h://127.0.0.1:1080",
     ""},
    {"SocksSchemeAndHostInAnyCase",
     {{"ALL_PROXY", "SOCKS5H://P.Test:1080"}},
     "https",
     "socks5h://p.test:1080",
     ""},
    {"SocksAmidSpaces",
     {{"ALL_PROXY", " \tsocks5h://p.test:1080 "}},
     "https",
     "socks5h://p.test:1080",
     ""},
    {"SocksWithoutPortGetsNone",
     {{"ALL_PROXY", "socks5h://p.test"}},
     "https",
     "socks5h://p.test",
     ""},
    {"SocksKeepsPort80", {{"ALL_PROXY", "socks5://p.test:80"}}, "http", "socks5://p.test:80", ""},
    {"SocksKeepsPort443",
     {{"ALL_PROXY", "socks5://p.test:443"}},
     "https",
     "socks5://p.test:443",
     ""},
    {"SocksPathQueryAndFragmentDropped",
     {{"ALL_PROXY", "socks5h://p.test:1080/x?y#z"}},
     "https",
     "socks5h://p.test:1080",
     ""},
    {"SocksUserInfoKept",
     {{"ALL_PROXY", "socks5://u:p@p.test:1080"}},
     "http",
     "socks5://u:p@p.test:1080",
     ""},
    {"SocksIpv6Host", {{"ALL_PROXY", "socks5h://[::1]:1080"}}, "https", "socks5h://[::1]:1080", ""},
    {"SocksNoProxyHandedOn",
     {{"ALL_PROXY", "socks5h://p.test:1080"}, {"NO_PROXY", "a.test"}},
     "https",
     "socks5h://p.test:1080",
     "a.test"},
    {"RequestMethodDisablesSocks",
     {{"REQUEST_METHOD", ""}, {"ALL_PROXY", "socks5h://p.test:1080"}},
     "https",
     "",
     ""},
    {"UnusableSocksFallsBackToAll",
     {{"HTTPS_PROXY", "socks5h://[bad"}, {"ALL_PROXY", "http://all.test"}},
     "https",
     "http://all.test:80/",
     ""},
    {"SocksWithoutHostIsUnusable", {{"ALL_PROXY", "socks5h://:1080"}}, "https", "", ""},
    {"PlainSocksSchemeIsUnusable", {{"ALL_PROXY", "socks://p.test:1080"}}, "https", "", ""},
    {"Socks6IsUnusable", {{"ALL_PROXY", "socks6://p.test:1080"}}, "https", "", ""},
    {"InvalidUtf8IsUnusable",
     {{"HTTP_PROXY", "http://p\xFF.test"}, {"ALL_PROXY", "http://all.test"}},
     "http",
     "http://all.test:80/",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Variables, ProxyChoiceRules, ::testing::ValuesIn(kChoiceCases),
                         testing::case_name<ChoiceCase>);

struct CoverCase {
  const char* name;
  std::string list;
  std::string host;
  bool covered;
};

class NoProxyRules : public ::testing::TestWithParam<CoverCase> {};

TEST_P(NoProxyRules, NameTheHostsReachedDirectly) {
  EXPECT_EQ(no_proxy_covers(GetParam().list, GetParam().host), GetParam().covered);
}

// The library that carried NO_PROXY before decides every row the same way.
const CoverCase kCoverCases[] = {
    {"Empty", "", "a.test", false},
    {"StarAlone", "*", "a.test", true},
    {"StarWithBlanks", " * ", "a.test", false},
    {"StarInAList", "b.test,*", "a.test", false},
    {"StarAsLabel", "*.a.test", "www.a.test", false},
    {"SameName", "a.test", "a.test", true},
    {"Subdomain", "a.test", "www.a.test", true},
    {"EndOfALabel", "a.test", "ba.test", false},
    {"LongerThanTheHost", "www.a.test", "a.test", false},
    {"LetterCase", "A.TEST", "a.test", true},
    {"LeadingDot", ".a.test", "a.test", true},
    {"TrailingDotOfTheEntry", "a.test.", "www.a.test", true},
    {"TrailingDotOfTheHost", "a.test", "a.test.", true},
    {"OnlyOneDotIgnored", "..a.test", "www.a.test", false},
    {"TopLevelLabel", ".test.", "a.test", true},
    {"WithPort", "a.test:80", "a.test", false},
    {"CommaRun", "b.test,,a.test", "a.test", true},
    {"BlanksAroundCommas", "b.test , a.test", "a.test", true},
    {"BlankSeparated", "b.test\ta.test", "a.test", true},
    {"LineFeedIsNoSeparator", "b.test\na.test", "a.test", false},
    {"Address", "127.0.0.1", "127.0.0.1", true},
    {"OtherAddress", "127.0.0.2", "127.0.0.1", false},
    {"NameDoesNotCoverAnAddress", "localhost", "127.0.0.1", false},
    {"AddressLastPartIsNoSuffix", "0.1", "127.0.0.1", false},
    {"Range", "127.0.0.0/8", "127.0.0.1", true},
    {"OutsideTheRange", "10.0.0.0/8", "127.0.0.1", false},
    {"NarrowRange", "127.0.0.2/31", "127.0.0.1", false},
    {"OneBit", "0.0.0.0/1", "127.0.0.1", true},
    {"AllBits", "127.0.0.1/32", "127.0.0.1", true},
    {"ZeroBitsCompareTheAddress", "127.0.0.0/0", "127.0.0.1", false},
    {"EmptyBits", "127.0.0.1/", "127.0.0.1", true},
    {"BitsWithTrailingText", "127.0.0.0/8x", "127.0.0.1", true},
    {"BitsWithLeadingZero", "127.0.0.0/08", "127.0.0.1", true},
    {"TooManyBits", "127.0.0.1/33", "127.0.0.1", false},
    {"NegativeBits", "127.0.0.1/-1", "127.0.0.1", false},
    {"AddressWithLeadingZero", "127.000.0.1", "127.0.0.1", false},
    {"AddressInHex", "0x7f.0.0.1", "127.0.0.1", false},
    {"ShortAddress", "127.1", "127.0.0.1", false},
    {"AddressWithTrailingDot", "127.0.0.1.", "127.0.0.1", false},
    {"AddressWithPort", "127.0.0.1:80", "127.0.0.1", false},
    {"Ipv6", "::1", "[::1]", true},
    {"Ipv6WithBrackets", "[::1]", "[::1]", false},
    {"Ipv6LetterCase", "FE80::1", "[fe80::1]", true},
    {"Ipv6ComparedAsText", "fe80::0001", "[fe80::1]", false},
    {"Ipv6RangeIsText", "fe80::/10", "[fe80::1]", false},
    {"Ipv6AllBitsIsText", "::1/128", "[::1]", false},
};

INSTANTIATE_TEST_SUITE_P(Lists, NoProxyRules, ::testing::ValuesIn(kCoverCases),
                         testing::case_name<CoverCase>);

SendResult get(const std::string& url) {
  return runtime::sync_wait(
      Client(std::chrono::seconds(5), "Agent secret").send({"GET", url, {}, {}}));
}

TEST(ProxyWire, HttpGoesToTheProxyInAbsoluteForm) {
  testing::ProxyServer proxy;
  use_environment({{"HTTP_PROXY", proxy.url()}});
  // The proxy answers by itself with {"via":"proxy"}, so the target address in the URL is never
  // contacted.
  auto response = get("http://127.0.0.1:9/v1/items?q=1");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, R"({"via":"proxy"})");
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The query string is kept in the absolute-form request line.
  EXPECT_EQ(requests[0].request_line, "GET http://127.0.0.1:9/v1/items?q=1 HTTP/1.1");
  EXPECT_EQ(requests[0].header("proxy-connection"), nullptr);
  EXPECT_EQ(requests[0].header("user-agent"), nullptr);
  EXPECT_EQ(*requests[0].header("accept"), "*/*");
}

struct TargetCase {
  const char* name;
  std::string url;
  std::string request_line;
  std::string host;  // the Host header
};

class ProxiedTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ProxiedTarget, GoesOutAsSerialised) {
  testing::ProxyServer proxy;
  use_environment({{"HTTP_PROXY", proxy.url()}});
  ASSERT_TRUE(get(GetParam().url));
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, GetParam().request_line);
  ASSERT_NE(requests[0].header("host"), nullptr);
  EXPECT_EQ(*requests[0].header("host"), GetParam().host);
}

const TargetCase kTargetCases[] = {
    {"EmptyQuery", "http://example.test/test?", "GET http://example.test/test? HTTP/1.1",
     "example.test"},
    {"EmptyQueryBeforeFragment", "http://example.test/test?#",
     "GET http://example.test/test? HTTP/1.1", "example.test"},
    {"UserInfoLeftOut", "http://u:p@example.test/x", "GET http://example.test/x HTTP/1.1",
     "example.test"},
    {"HostWithExclamationMark", "http://a!b.test/", "GET http://a!b.test/ HTTP/1.1", "a!b.test"},
    {"HostWithDollar", "http://a$b.test/", "GET http://a$b.test/ HTTP/1.1", "a$b.test"},
    {"HostWithBraces", "http://a{b}.test/", "GET http://a{b}.test/ HTTP/1.1", "a{b}.test"},
    {"HostWithSubDelimiters", "http://a&'()*+,;=b.test/", "GET http://a&'()*+,;=b.test/ HTTP/1.1",
     "a&'()*+,;=b.test"},
    {"HostWithQuoteAndBacktick", "http://a\"`b.test/", "GET http://a\"`b.test/ HTTP/1.1",
     "a\"`b.test"},
    {"PercentEncodedHost", "http://a%21b.test/", "GET http://a!b.test/ HTTP/1.1", "a!b.test"},
    {"OddHostWithPortAndEmptyQuery", "http://a!b.test:8080/p?",
     "GET http://a!b.test:8080/p? HTTP/1.1", "a!b.test:8080"},
    {"Ipv4MappedIpv6", "http://[::ffff:1.2.3.4]/", "GET http://[::ffff:102:304]/ HTTP/1.1",
     "[::ffff:102:304]"},
};

INSTANTIATE_TEST_SUITE_P(Wire, ProxiedTarget, ::testing::ValuesIn(kTargetCases),
                         testing::case_name<TargetCase>);

struct RouteCase {
  const char* name;
  std::string no_proxy;
  const char* host;  // of the local server
  bool direct;
};

class NoProxyRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(NoProxyRoute, SendsDirectlyOrThroughTheProxy) {
  testing::LocalServer server;
  testing::ProxyServer proxy;
  use_environment({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", GetParam().no_proxy}});
  // The host is put into the URL as written in the row, so NO_PROXY is matched against that exact
  // form.
  auto response = get(server.url_for_host(GetParam().host) + "/v1/items?");
  ASSERT_TRUE(response);
  // The body and the request counts on each side show which route was taken: the server's "{}" for
  // direct, the proxy's own body otherwise.
  EXPECT_EQ(response->body, GetParam().direct ? "{}" : R"({"via":"proxy"})");
  EXPECT_EQ(server.requests().size(), GetParam().direct ? 1u : 0u);
  EXPECT_EQ(proxy.requests().size(), GetParam().direct ? 0u : 1u);
}

const RouteCase kRouteCases[] = {
    {"Address", "127.0.0.1", "127.0.0.1", true},
    {"AddressInARange", "10.0.0.0/8,127.0.0.0/8", "127.0.0.1", true},
    {"AddressOutsideTheRange", "127.0.0.2/31", "127.0.0.1", false},
    {"NameDoesNotCoverItsAddress", "localhost", "127.0.0.1", false},
    {"Name", "localhost", "localhost", true},
    {"NameWithDotsAndCapitals", ".LOCALHOST.", "localhost", true},
    {"BlankSeparatedList", "a.test\tlocalhost", "localhost", true},
    {"EndOfAName", "calhost", "localhost", false},
    {"NameWithPort", "localhost:80", "localhost", false},
    {"StarAlone", "*", "localhost", true},
    {"StarInAList", "a.test,*", "localhost", false},
    {"EmptyList", "", "localhost", false},
};

INSTANTIATE_TEST_SUITE_P(Wire, NoProxyRoute, ::testing::ValuesIn(kRouteCases),
                         testing::case_name<RouteCase>);

class ProxyTunnel : public ::testing::Test {
 protected:
  void SetUp() override { add_trusted_root_for_testing(root_.pem()); }

  // Members initialise in declaration order: leaf_ needs root_, and server_ needs leaf_'s
  // certificate and key. Reordering these declarations would read members before they are built.
  testing::TestCertificateAuthority root_{"tessary proxy test root"};
  testing::LeafCertificate leaf_ = root_.issue({"localhost"}, {"127.0.0.1"});
  testing::LocalServer server_{
      std::make_unique<httplib::SSLServer>(leaf_.cert.get(), leaf_.key.get()), "https", {}};
  testing::ProxyServer proxy_;
};

TEST_F(ProxyTunnel, HttpsGoesThroughConnect) {
  use_environment({{"HTTPS_PROXY", proxy_.url()}});
  auto response = get(server_.base_url() + "/v1/wallet");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "{}");
  const auto tunnel = proxy_.requests();
  ASSERT_EQ(tunnel.size(), 1u);
  // The CONNECT target is the host and port from the URL, with no path.
  EXPECT_EQ(tunnel[0].request_line,
            "CONNECT 127.0.0.1:" + std::to_string(server_.port()) + " HTTP/1.1");
  EXPECT_EQ(tunnel[0].header("proxy-connection"), nullptr);
  // The credentials travel inside the tunnel only.
  EXPECT_EQ(tunnel[0].header("authorization"), nullptr);
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 1u);
  // The request inside the tunnel reaches the server and carries the credential.
  EXPECT_EQ(*received[0].header("authorization"), "Agent secret");
}

TEST_F(ProxyTunnel, AllProxyServesHttpsWhenHttpsProxyIsUnusable) {
  // The bracket is never closed, making HTTPS_PROXY unusable, so the lowercase all_proxy is used
  // for the https target.
  use_environment({{"HTTPS_PROXY", "http://[::1"}, {"all_proxy", proxy_.url()}});
  ASSERT_TRUE(get(server_.base_url() + "/v1/wallet"));
  EXPECT_EQ(proxy_.requests().size(), 1u);
}

TEST_F(ProxyTunnel, RequestMethodMeansDirect) {
  // An empty REQUEST_METHOD still counts as set, and it disables the proxy.
  use_environment({{"HTTPS_PROXY", proxy_.url()}, {"REQUEST_METHOD", ""}});
  ASSERT_TRUE(get(server_.base_url() + "/v1/wallet"));
  EXPECT_TRUE(proxy_.requests().empty());
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ProxyTunnel, NoProxyHostIsReachedDirectly) {
  use_environment({{"HTTPS_PROXY", proxy_.url()}, {"NO_PROXY", "example.test,127.0.0.1"}});
  ASSERT_TRUE(get(server_.base_url() + "/v1/wallet"));
  EXPECT_TRUE(proxy_.requests().empty());
}

TEST_F(ProxyTunnel, HttpProxyDoesNotServeHttps) {
  // HTTP_PROXY is chosen only for http targets, so this https call goes straight to the server.
  use_environment({{"HTTP_PROXY", proxy_.url()}});
  ASSERT_TRUE(get(server_.base_url() + "/v1/wallet"));
  EXPECT_TRUE(proxy_.requests().empty());
}

TEST_F(ProxyTunnel, ProxyIsChosenAgainForEachHop) {
  // http -> https: the first hop has no proxy of its scheme, the second goes to that of https.
  testing::LocalServer plain([this](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", server_.base_url() + "/landed");
  });
  use_environment({{"HTTPS_PROXY", proxy_.url()}});
  // The first hop goes direct to plain. The redirect to https is then sent through the proxy with
  // CONNECT.
  ASSERT_TRUE(get(plain.base_url() + "/start"));
  EXPECT_EQ(plain.requests().size(), 1u);
  ASSERT_EQ(proxy_.requests().size(), 1u);
  EXPECT_TRUE(proxy_.requests()[0].request_line.starts_with("CONNECT 127.0.0.1:"));
  EXPECT_EQ(server_.requests().size(), 1u);
}

// What the SOCKS proxy is asked for: its protocol version and the destination host, a name
// that the proxy resolves or an address that the client did.
struct Asked {
  // 4 or 5, by SOCKS protocol.
  int version;
  // true when the destination was sent as a name for the proxy to resolve.
  bool by_name;
  const char* host;
};

// A SOCKS proxy of the test's own in front of an http and an https server on localhost.
struct SocksCase {
  const char* name;
  Environment environment;  // "{socks}" stands for the SOCKS server's address
  bool https;
  std::optional<Asked> asked;  // none: the server is reached directly
};

// Failure messages show only the row's name.
void PrintTo(const SocksCase& row, std::ostream* os) {
  *os << row.name;
}

class SocksTunnel : public ::testing::TestWithParam<SocksCase> {
 protected:
  void SetUp() override { add_trusted_root_for_testing(root_.pem()); }

  // The rows' variables with the SOCKS server's address in place.
  Environment environment(const Environment& rows) const {
    Environment out;
    // rows is taken by value in the loop, so the replacement edits a copy. The table keeps its
    // "{socks}" placeholder for other uses. The 7 is the length of "{socks}".
    for (auto [name, value] : rows) {
      if (const auto at = value.find("{socks}"); at != std::string::npos) {
        value.replace(at, 7, socks_.address());
      }
      out.emplace_back(name, std::move(value));
    }
    return out;
  }

  testing::TestCertificateAuthority root_{"tessary socks test root"};
  testing::LeafCertificate leaf_ = root_.issue({"localhost"}, {"127.0.0.1"});
  // Built after leaf_, whose certificate and key it uses, as in ProxyTunnel.
  testing::LocalServer https_{
      std::make_unique<httplib::SSLServer>(leaf_.cert.get(), leaf_.key.get()), "https", {}};
  testing::LocalServer http_;
  testing::SocksServer socks_;
};

TEST_P(SocksTunnel, ReachesTheServer) {
  const SocksCase& row = GetParam();
  use_environment(environment(row.environment));
  const testing::LocalServer& server = row.https ? https_ : http_;
  auto response = get(server.url_for_host("localhost") + "/v1/items");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "{}");
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/v1/items");
  EXPECT_EQ(*received[0].header("authorization"), "Agent secret");

  const auto asked = socks_.requests();
  if (!row.asked) {
    EXPECT_TRUE(asked.empty());
    return;
  }
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].version, row.asked->version);
  EXPECT_EQ(asked[0].by_name, row.asked->by_name);
  EXPECT_EQ(asked[0].host, row.asked->host);
  // The port sent to the proxy must be the server's port as taken from the URL.
  EXPECT_EQ(asked[0].port, server.port());
  // The tunnel carries what would go to the server itself: no CONNECT, no absolute form.
  if (row.https) {
    EXPECT_TRUE(asked[0].first_bytes.starts_with('\x16'));  // a TLS handshake record
  } else {
    EXPECT_TRUE(asked[0].first_bytes.starts_with("GET /v1/items HTTP/1.1\r\n"))
        << asked[0].first_bytes;
  }
}

const Asked kAddress4{4, false, "127.0.0.1"};
const Asked kName4{4, true, "localhost"};
const Asked kAddress5{5, false, "127.0.0.1"};
const Asked kName5{5, true, "localhost"};

// socks4 and socks5 send the address; socks4a and socks5h send the name. The scheme-specific
// variables take SOCKS URLs as well as ALL_PROXY does.
const SocksCase kSocksCases[] = {
    {"Socks4Http", {{"ALL_PROXY", "socks4://{socks}"}}, false, kAddress4},
    {"Socks4Https", {{"ALL_PROXY", "socks4://{socks}"}}, true, kAddress4},
    {"Socks4aHttp", {{"ALL_PROXY", "socks4a://{socks}"}}, false, kName4},
    {"Socks4aHttps", {{"ALL_PROXY", "socks4a://{socks}"}}, true, kName4},
    {"Socks5Http", {{"ALL_PROXY", "socks5://{socks}"}}, false, kAddress5},
    {"Socks5Https", {{"ALL_PROXY", "socks5://{socks}"}}, true, kAddress5},
    {"Socks5hHttp", {{"ALL_PROXY", "socks5h://{socks}"}}, false, kName5},
    {"Socks5hHttps", {{"ALL_PROXY", "socks5h://{socks}"}}, true, kName5},
    {"HttpsProxyVariable", {{"HTTPS_PROXY", "socks5h://{socks}"}}, true, kName5},
    {"HttpProxyVariable", {{"http_proxy", "socks4a://{socks}"}}, false, kName4},
    {"NoProxyHostIsDirect",
     {{"ALL_PROXY", "socks5h://{socks}"}, {"NO_PROXY", "localhost"}},
     true,
     std::nullopt},
    {"RequestMethodIsDirect",
     {{"ALL_PROXY", "socks5h://{socks}"}, {"REQUEST_METHOD", "GET"}},
     false,
     std::nullopt},
    {"PlainSocksSchemeIsDirect", {{"ALL_PROXY", "socks://{socks}"}}, true, std::nullopt},
    {"Socks6SchemeIsDirect", {{"ALL_PROXY", "socks6://{socks}"}}, false, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Schemes, SocksTunnel, ::testing::ValuesIn(kSocksCases),
                         testing::case_name<SocksCase>);

TEST(SocksProxy, UnreachableProxyFailsTheCallRatherThanGoingDirect) {
  testing::LocalServer server;
  int port = 0;
  // The port comes from a listener that is closed at once, so a connection to it is expected to be
  // refused.
  testing::close_socket(testing::listen_locally(port));  // nothing listens there any more
  use_environment({{"ALL_PROXY", "socks5h://127.0.0.1:" + std::to_string(port)}});
  const SendResult result = get(server.url_for_host("localhost") + "/v1/items");
  ASSERT_FALSE(result);
  // A proxy that cannot be reached ends the call as ProxyFailed, and the server is never contacted
  // directly.
  EXPECT_EQ(result.error(), TransportError::ProxyFailed);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tessary::http
