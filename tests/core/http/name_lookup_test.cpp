// The host names a hop looks up through the project's resolver rather than libcurl's: which
// names, checked against libcurl's own URL parser, and the wire of real local servers reached
// under names that a lookup of the test's own answers with 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/src/http/curl_library.hpp"
#include "core/src/http/hop_names.hpp"
#include "core/src/http/http_client.hpp"
#include "core/src/http/http_test_seam.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/proxy_server.hpp"
#include "tests/support/socks_server.hpp"

namespace tessary::http {

// Found by the test messages through the type's namespace.
void PrintTo(const NameToLookUp& name, std::ostream* os) {
  *os << name.host << ":" << name.port << (name.proxy ? " (proxy)" : "");
}

namespace {

using namespace std::chrono_literals;
using Environment = std::vector<std::pair<const char*, std::string>>;

// Clears every variable a case might set, NO_PROXY and REQUEST_METHOD included, then sets only the
// given pairs with overwrite. Each test thus starts from the same state, whatever an earlier test
// set.
void use_environment(const Environment& environment) {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
    ::unsetenv(name);
  }
  for (const auto& [name, value] : environment) ::setenv(name, value.c_str(), 1);
}

struct HopCase {
  const char* name;
  const char* target;
  const char* proxy;  // as handed to libcurl; empty: none
  // The names names_to_look_up must return, in order. An empty list means nothing goes through the
  // project's resolver.
  std::vector<NameToLookUp> names;
};

class NamesOfAHop : public ::testing::TestWithParam<HopCase> {
 protected:
  // A fatal failure in SetUp stops the test before its body runs, so no row is checked while
  // detail::curl_library() returns null.
  void SetUp() override { ASSERT_NE(detail::curl_library(), nullptr); }
};

TEST_P(NamesOfAHop, AreThoseLibcurlWouldLookUp) {
  // An unparsable row fails here rather than reaching names_to_look_up.
  const auto target = url::parse(GetParam().target);
  ASSERT_TRUE(target);
  EXPECT_EQ(names_to_look_up(*target, GetParam().proxy), GetParam().names);
}

// The port comes from the scheme when the URL has none: http gives 80 here. proxy marks the name
// as the proxy's rather than the target's.
const NameToLookUp kApi{"api.test", 80, false};
const NameToLookUp kProxy{"proxy.test", 3128, true};

// In these rows the host is lowercased (API.Test becomes api.test). Addresses in any form,
// localhost, and names under .localhost are never looked up, nor is a name libcurl's parser
// refuses. With an http(s) proxy only the proxy's name is looked up. socks4 and socks5 also look
// up the target, while socks4a and socks5h leave it to the proxy. A proxy without a port gets
// 1080, except https, which gets 443.
const HopCase kHopCases[] = {
    {"Name", "http://api.test/v1", "", {kApi}},
    {"NameWithPort", "http://api.test:8080/", "", {{"api.test", 8080, false}}},
    {"HttpsName", "https://API.Test/", "", {{"api.test", 443, false}}},
    {"Ipv4Address", "http://127.0.0.1:8080/", "", {}},
    {"Ipv4InAnotherForm", "http://0x7f.1/", "", {}},
    {"Ipv6Address", "http://[::1]:8080/", "", {}},
    {"Localhost", "http://localhost:8080/", "", {}},
    {"BelowLocalhost", "http://a.b.localhost/", "", {}},
    {"LocalhostAsALabel", "http://localhost.test/", "", {{"localhost.test", 80, false}}},
    {"EndingInLocalhost", "http://notlocalhost/", "", {{"notlocalhost", 80, false}}},
    {"NameThatLibcurlRefuses", "http://a!b.test/", "", {}},
    {"HttpProxyAloneForHttp", "http://api.test/", "http://proxy.test:3128/", {kProxy}},
    {"HttpProxyAloneForHttps", "https://api.test/", "http://proxy.test:3128/", {kProxy}},
    {"HttpProxyWithoutPort",
     "http://api.test/",
     "http://proxy.test/",
     {{"proxy.test", 1080, true}}},
    {"HttpsProxyWithoutPort",
     "http://api.test/",
     "https://proxy.test/",
     {{"proxy.test", 443, true}}},
    {"ProxyAddress", "http://api.test/", "http://127.0.0.1:3128/", {}},
    {"ProxyWithCredentials", "http://api.test/", "http://u:p@proxy.test:3128/", {kProxy}},
    {"Socks4ResolvesTheTarget", "http://api.test/", "socks4://proxy.test:3128", {kProxy, kApi}},
    {"Socks5ResolvesTheTarget", "http://api.test/", "socks5://proxy.test:3128", {kProxy, kApi}},
    {"Socks4aLeavesTheTarget", "http://api.test/", "socks4a://proxy.test:3128", {kProxy}},
    {"Socks5hLeavesTheTarget", "http://api.test/", "socks5h://proxy.test:3128", {kProxy}},
    {"SocksWithoutPort", "http://api.test/", "socks5h://proxy.test", {{"proxy.test", 1080, true}}},
    {"SocksAddressAndTargetName", "http://api.test/", "socks5://127.0.0.1:3128", {kApi}},
    {"SocksToLocalhost", "http://localhost/", "socks5://proxy.test:3128", {kProxy}},
};

INSTANTIATE_TEST_SUITE_P(Rules, NamesOfAHop, ::testing::ValuesIn(kHopCases),
                         testing::case_name<HopCase>);

// Each address keeps its place in the list, and only the IPv6 one is wrapped in brackets, after
// the "host:port:" prefix.
TEST(ResolveEntry, NamesHostPortAndEachAddressWithIpv6InBrackets) {
  EXPECT_EQ(resolve_entry(kApi, {"192.0.2.1", "2001:db8::1", "192.0.2.2"}),
            "api.test:80:192.0.2.1,[2001:db8::1],192.0.2.2");
}

// Answers lookups from a table of the test's, keeping the names asked in order; a name marked
// as held waits until the test ends.
class TestNames {
 public:
  TestNames() {
    // The lambda captures this, which is why copying is deleted below: a copy would leave the seam
    // pointing at the original.
    use_name_lookup_for_testing([this](const std::string& name) { return look_up(name); });
  }
  // Waits until no lookup is inside this table any more.
  ~TestNames() {
    // The order matters. Uninstalling first stops new lookups from entering. Setting released_
    // then frees any held lookup. Waiting for inside_ to reach zero last means no lookup thread
    // still touches the members when they are destroyed.
    use_name_lookup_for_testing(nullptr);
    std::unique_lock lock(mutex_);
    released_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return inside_ == 0; });
  }
  TestNames(const TestNames&) = delete;
  TestNames& operator=(const TestNames&) = delete;

  void answer(const std::string& name, platform::NameLookup lookup) {
    std::lock_guard lock(mutex_);
    // insert_or_assign lets a test replace an answer mid-test, as EachCallLooksTheNameUpAgain
    // does.
    answers_.insert_or_assign(name, std::move(lookup));
  }
  void hold(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Only membership is checked, so holding a name twice changes nothing.
    held_.push_back(name);
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, because lookups on the client's threads may still be
    // appending.
    return asked_;
  }

 private:
  platform::NameLookup look_up(const std::string& name) {
    std::unique_lock lock(mutex_);
    // inside_ counts lookups still running so the destructor knows when it may proceed.
    ++inside_;
    asked_.push_back(name);
    if (std::find(held_.begin(), held_.end(), name) != held_.end()) {
      // The wait gives up the mutex, so answer(), asked() and other lookups keep working while
      // this one is held.
      changed_.wait(lock, [this] { return released_; });
    }
    const auto it = answers_.find(name);
    // A name with no answer in the table fails as NoSuchName. The answer is read after any hold,
    // so it reflects the table at release time.
    platform::NameLookup answer = platform::NameLookupFailure::NoSuchName;
    if (it != answers_.end()) answer = it->second;
    --inside_;
    // Wakes the destructor, which may be waiting for inside_ to drop to zero.
    changed_.notify_all();
    return answer;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, platform::NameLookup> answers_;
  std::vector<std::string> held_;
  std::vector<std::string> asked_;
  int inside_ = 0;
  bool released_ = false;
};

const platform::NameLookup kLoopback = std::vector<std::string>{"127.0.0.1"};

SendResult get(const std::string& url, std::chrono::milliseconds timeout = 5s) {
  return runtime::sync_wait(Client(timeout, "Agent secret").send({"GET", url, {}, {}}));
}

class LookedUp : public ::testing::Test {
 protected:
  // Every case starts with no proxy variables, so calls go straight to server_ unless a test sets
  // its own.
  void SetUp() override { use_environment({}); }

  // names_ is declared before server_, so server_ is destroyed first and names_ last. The
  // destructor of names_ then releases any lookup it still holds.
  TestNames names_;
  testing::LocalServer server_;
};

struct HostCase {
  const char* name;
  const char* host;
  std::vector<std::string> asked;
};

class LookedUpHost : public LookedUp, public ::testing::WithParamInterface<HostCase> {};

TEST_P(LookedUpHost, ReachesTheServerAtItsAddress) {
  // Only api.test has an answer. The other rows must reach the server without asking anything.
  names_.answer("api.test", kLoopback);
  const auto response = get(server_.url_for_host(GetParam().host) + "/v1/items");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body, "{}");
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 1u);
  // The Host header keeps the name from the URL plus the port, for example "api.test:PORT", even
  // though the connection went to 127.0.0.1.
  EXPECT_EQ(*received[0].header("host"), GetParam().host + (":" + std::to_string(server_.port())));
  EXPECT_EQ(names_.asked(), GetParam().asked);
}

// A name is asked exactly once. An address, localhost, and names under .localhost never reach the
// lookup.
const HostCase kHostCases[] = {
    {"Name", "api.test", {"api.test"}},
    {"Address", "127.0.0.1", {}},
    {"Localhost", "localhost", {}},
    {"BelowLocalhost", "api.localhost", {}},
};

INSTANTIATE_TEST_SUITE_P(Wire, LookedUpHost, ::testing::ValuesIn(kHostCases),
                         testing::case_name<HostCase>);

TEST_F(LookedUp, EachAddressIsTriedInTurn) {
  // Nothing listens at the first two: an IPv6 address and another of the loopback range.
  names_.answer("api.test", std::vector<std::string>{"::1", "127.0.0.2", "127.0.0.1"});
  // The call succeeds only if the client moves on after the first two addresses fail. Only the
  // third address gets the request.
  const auto response = get(server_.url_for_host("api.test") + "/v1/items");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(LookedUp, EachCallLooksTheNameUpAgain) {
  names_.answer("api.test", kLoopback);
  ASSERT_TRUE(get(server_.url_for_host("api.test") + "/first"));
  // If the first answer had been cached, the second call would succeed. Instead it fails before
  // sending, and the name shows up twice in asked().
  names_.answer("api.test", platform::NameLookupFailure::NoSuchName);
  const auto second = get(server_.url_for_host("api.test") + "/second");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), TransportError::ConnectFailed);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(names_.asked(), (std::vector<std::string>{"api.test", "api.test"}));
}

TEST_F(LookedUp, ARedirectLooksUpTheNextHostsName) {
  testing::LocalServer landing;
  server_.set_handler([&landing](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", landing.url_for_host("other.test") + "/landed");
  });
  names_.answer("api.test", kLoopback);
  names_.answer("other.test", kLoopback);
  // The lookup order follows the hops: api.test for the first request, other.test for the redirect
  // target.
  const auto response = get(server_.url_for_host("api.test") + "/start");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(landing.requests().size(), 1u);
  EXPECT_EQ(names_.asked(), (std::vector<std::string>{"api.test", "other.test"}));
}

TEST_F(LookedUp, AnHttpProxyIsLookedUpAndTheTargetLeftToIt) {
  testing::ProxyServer proxy;
  use_environment({{"HTTP_PROXY", "http://proxy.test:" + std::to_string(proxy.port())}});
  names_.answer("proxy.test", kLoopback);
  // The request line carries the absolute URL, so only the proxy's name is asked. The proxy
  // answers by itself with {"via":"proxy"}, never resolving api.test.
  const auto response = get("http://api.test/v1/items");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body, R"({"via":"proxy"})");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].request_line, "GET http://api.test/v1/items HTTP/1.1");
  EXPECT_EQ(names_.asked(), std::vector<std::string>{"proxy.test"});
}

struct SocksCase {
  const char* name;
  const char* scheme;
  std::vector<std::string> asked;
  bool by_name;  // the proxy is asked for the target's name rather than its address
};

class LookedUpForSocks : public LookedUp, public ::testing::WithParamInterface<SocksCase> {};

TEST_P(LookedUpForSocks, AsksTheProxyForWhatLibcurlWouldHave) {
  testing::SocksServer socks;
  // address() is host:port. Keeping ":port" from the colon lets the proxy URL use the name
  // proxy.test, which the test answers with 127.0.0.1.
  const std::string port = socks.address().substr(socks.address().find(':'));
  use_environment({{"ALL_PROXY", std::string(GetParam().scheme) + "://proxy.test" + port}});
  names_.answer("proxy.test", kLoopback);
  names_.answer("api.test", kLoopback);
  const auto response = get(server_.url_for_host("api.test") + "/v1/items");
  EXPECT_EQ(names_.asked(), GetParam().asked);
  const auto asked = socks.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].by_name, GetParam().by_name);
  // Rows with a by-name scheme send the name api.test. The others send the address the client's
  // own lookup returned, 127.0.0.1.
  EXPECT_EQ(asked[0].host, GetParam().by_name ? "api.test" : "127.0.0.1");
  // The proxy tunnels to addresses alone.
  EXPECT_EQ(response.has_value(), !GetParam().by_name);
}

const SocksCase kSocksCases[] = {
    {"Socks4", "socks4", {"proxy.test", "api.test"}, false},
    {"Socks4a", "socks4a", {"proxy.test"}, true},
    {"Socks5", "socks5", {"proxy.test", "api.test"}, false},
    {"Socks5h", "socks5h", {"proxy.test"}, true},
};

INSTANTIATE_TEST_SUITE_P(Wire, LookedUpForSocks, ::testing::ValuesIn(kSocksCases),
                         testing::case_name<SocksCase>);

struct FailureCase {
  const char* name;
  Environment environment;  // "{proxy}" stands for the proxy's port
  const char* host;         // the target's
  // The target's answer; none: it comes after the deadline, under a name no other test asks for,
  // so that no later call joins its lookup.
  std::optional<platform::NameLookup> answer;
  TransportError error;
};

class FailedLookup : public LookedUp, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedLookup, FailsTheCallBeforeAnythingIsSent) {
  testing::ProxyServer proxy;
  Environment environment = GetParam().environment;
  for (auto& [variable, value] : environment) {
    // {proxy} is replaced by the ProxyServer's port. The 7 is the length of "{proxy}".
    if (const auto at = value.find("{proxy}"); at != std::string::npos) {
      value.replace(at, 7, std::to_string(proxy.port()));
    }
  }
  use_environment(environment);
  if (GetParam().answer) {
    names_.answer(GetParam().host, *GetParam().answer);
  } else {
    // A held name is answered only when names_ is destroyed at the end of the test, long after the
    // 300 ms deadline.
    names_.hold(GetParam().host);
  }
  // The short timeout keeps the held case from waiting five seconds.
  const auto result = get(server_.url_for_host(GetParam().host) + "/v1/items", 300ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().error);
  // Neither the server nor the proxy receives anything: each failure happens before a byte is
  // sent.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(proxy.requests().empty());
}

// NoSuchName and NoAnswer for the target both give ConnectFailed, and a held lookup gives Timeout.
// In NoSuchProxy, nowhere.test has no answer, so it fails as NoSuchName and the call ends as
// ProxyFailed, even though the ProxyServer listens on that port. The target's loopback answer goes
// unused there, because a proxied target is not looked up.
const FailureCase kFailureCases[] = {
    {"NoSuchTarget",
     {},
     "api.test",
     platform::NameLookupFailure::NoSuchName,
     TransportError::ConnectFailed},
    {"NoAnswerForTheTarget",
     {},
     "api.test",
     platform::NameLookupFailure::NoAnswer,
     TransportError::ConnectFailed},
    {"TargetPastTheDeadline", {}, "held.test", std::nullopt, TransportError::Timeout},
    {"NoSuchProxy",
     {{"HTTP_PROXY", "http://nowhere.test:{proxy}"}},
     "api.test",
     kLoopback,
     TransportError::ProxyFailed},
};

INSTANTIATE_TEST_SUITE_P(Wire, FailedLookup, ::testing::ValuesIn(kFailureCases),
                         testing::case_name<FailureCase>);

}  // namespace
}  // namespace tessary::http
