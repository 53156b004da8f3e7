/*
 * Tests proxy selection from environment variables and the traffic that results on the wire. A
 * parameterised table gives choose_proxy a scheme and a set of variables, then checks the proxy
 * URL and the no-proxy list it returns. Further tests send real requests with a Client through a
 * local ProxyServer. They check the absolute-form request line for http, the CONNECT tunnel for
 * https, and the cases where the proxy is bypassed. Each test first clears every proxy variable
 * through use_environment, so no value leaks in from the surrounding environment.
 */
#include "core/src/proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/src/http_client.hpp"
#include "core/src/http_test_seam.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/proxy_server.hpp"
#include "tests/support/test_certs.hpp"

namespace tessary::http {
namespace {

using Environment = std::vector<std::pair<const char*, std::string>>;

// Every case runs in a process of its own, so the variables may be set freely.
void use_environment(const Environment& environment) {
  // REQUEST_METHOD is cleared too: its presence alone, even with an empty value, turns proxies off
  // in the cases below.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
    ::unsetenv(name);
  }
  // An empty string still sets the variable, which is not the same as leaving it unset (see
  // EmptyUpperDoesNotReachLower).
  for (const auto& [name, value] : environment) ::setenv(name, value.c_str(), 1);
}

// One row holds the scheme asked for, the variables to set, and the expected proxy URL (normalised
// with a trailing slash) and no-proxy text; an empty string means none.
struct ChoiceCase {
  const char* name;
  Environment environment;
  const char* scheme;
  std::string proxy;
  std::string no_proxy;
};

class ProxyChoiceRules : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ProxyChoiceRules, PickTheVariable) {
  use_environment(GetParam().environment);
  const ProxyChoice choice = choose_proxy(GetParam().scheme);
  EXPECT_EQ(choice.proxy, GetParam().proxy);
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
     "http://upper.test/",
     ""},
    {"LowerWhenUpperUnset",
     {{"https_proxy", "http://lower.test"}},
     "https",
     "http://lower.test/",
     ""},
    {"AllProxyFallback",
     {{"ALL_PROXY", "http://all.test:8080"}},
     "https",
     "http://all.test:8080/",
     ""},
    {"AllProxyLower", {{"all_proxy", "http://all.test"}}, "http", "http://all.test/", ""},
    {"UnusableFallsBackToAll",
     {{"HTTPS_PROXY", "http://[bad"}, {"ALL_PROXY", "http://all.test"}},
     "https",
     "http://all.test/",
     ""},
    {"EmptyUpperDoesNotReachLower",
     {{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower.test"}, {"ALL_PROXY", "http://all.test"}},
     "https",
     "http://all.test/",
     ""},
    {"OtherSchemeIsUnusable", {{"HTTPS_PROXY", "socks9://p.test"}}, "https", "", ""},
    {"WithoutSchemeMeansHttp", {{"HTTP_PROXY", "p.test:3128"}}, "http", "http://p.test:3128/", ""},
    {"HttpsProxyUrl", {{"HTTPS_PROXY", "https://p.test"}}, "https", "https://p.test/", ""},
    {"UserInfoKeptForTheProxy",
     {{"HTTP_PROXY", "http://u:p@p.test:1"}},
     "http",
     "http://u:p@p.test:1/",
     ""},
    {"NoProxyHandedOn",
     {{"HTTP_PROXY", "http://p.test"}, {"no_proxy", "a.test, .b.test"}},
     "http",
     "http://p.test/",
     "a.test, .b.test"},
    {"NoProxyUpperFirst",
     {{"HTTP_PROXY", "http://p.test"}, {"NO_PROXY", "up.test"}, {"no_proxy", "low.test"}},
     "http",
     "http://p.test/",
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
    {"InvalidUtf8IsUnusable",
     {{"HTTP_PROXY", "http://p\xFF.test"}, {"ALL_PROXY", "http://all.test"}},
     "http",
     "http://all.test/",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Variables, ProxyChoiceRules, ::testing::ValuesIn(kChoiceCases),
                         testing::case_name<ChoiceCase>);

// Sends a GET with a 5 second timeout; the second Client argument is what the tunnel test later
// expects as the origin's authorization header.
std::optional<Response> get(const std::string& url) {
  return Client(std::chrono::seconds(5), "Agent secret").send({"GET", url, {}, {}});
}

TEST(ProxyWire, HttpGoesToTheProxyInAbsoluteForm) {
  testing::ProxyServer proxy;
  use_environment({{"HTTP_PROXY", proxy.url()}});
  auto response = get("http://127.0.0.1:9/v1/items?q=1");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, R"({"via":"proxy"})");
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Through an http proxy, the request line carries the whole URL instead of only the path and
  // query.
  EXPECT_EQ(requests[0].request_line, "GET http://127.0.0.1:9/v1/items?q=1 HTTP/1.1");
  EXPECT_EQ(requests[0].header("proxy-connection"), nullptr);
  EXPECT_EQ(requests[0].header("user-agent"), nullptr);
  EXPECT_EQ(*requests[0].header("accept"), "*/*");
}

// TLS origin on localhost with a certificate from a root made for the test, plus a proxy. Members
// are built in declaration order: root_ before leaf_, which it signs, and leaf_ before server_,
// which uses its certificate and key.
class ProxyTunnel : public ::testing::Test {
 protected:
  // The root is trusted before any request, so the client accepts the origin's certificate behind
  // the tunnel.
  void SetUp() override { add_trusted_root_for_testing(root_.pem()); }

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
  // For https, only a CONNECT naming host and port reaches the proxy; the GET itself travels
  // inside the tunnel.
  EXPECT_EQ(tunnel[0].request_line,
            "CONNECT 127.0.0.1:" + std::to_string(server_.port()) + " HTTP/1.1");
  EXPECT_EQ(tunnel[0].header("proxy-connection"), nullptr);
  // The credentials travel inside the tunnel only.
  EXPECT_EQ(tunnel[0].header("authorization"), nullptr);
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(*received[0].header("authorization"), "Agent secret");
}

TEST_F(ProxyTunnel, AllProxyServesHttpsWhenHttpsProxyIsUnusable) {
  // The unclosed IPv6 bracket makes HTTPS_PROXY unusable, so the lower-case all_proxy is taken.
  use_environment({{"HTTPS_PROXY", "http://[::1"}, {"all_proxy", proxy_.url()}});
  ASSERT_TRUE(get(server_.base_url() + "/v1/wallet"));
  EXPECT_EQ(proxy_.requests().size(), 1u);
}

TEST_F(ProxyTunnel, RequestMethodMeansDirect) {
  // REQUEST_METHOD only has to be present; with an empty value the request still goes direct.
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
  // HTTP_PROXY serves only http URLs and no ALL_PROXY is set, so the https request goes direct.
  use_environment({{"HTTP_PROXY", proxy_.url()}});
  ASSERT_TRUE(get(server_.base_url() + "/v1/wallet"));
  EXPECT_TRUE(proxy_.requests().empty());
}

TEST_F(ProxyTunnel, ProxyIsChosenAgainForEachHop) {
  // http -> https: the first hop has no proxy of its scheme, the second goes to that of https.
  testing::LocalServer plain([this](const httplib::Request&, httplib::Response& res) {
    // The plain server redirects to the TLS origin, so the client makes a second hop with the
    // https scheme.
    res.status = 302;
    res.set_header("Location", server_.base_url() + "/landed");
  });
  use_environment({{"HTTPS_PROXY", proxy_.url()}});
  ASSERT_TRUE(get(plain.base_url() + "/start"));
  // One request goes directly to the plain server, the proxy sees one CONNECT, and the origin gets
  // one request through that tunnel.
  EXPECT_EQ(plain.requests().size(), 1u);
  ASSERT_EQ(proxy_.requests().size(), 1u);
  EXPECT_TRUE(proxy_.requests()[0].request_line.starts_with("CONNECT 127.0.0.1:"));
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace tessary::http
