/*
 * Tests how the HTTP client follows redirects, using local servers that record every request they
 * receive. The fixture sends one request through a fresh client and returns the final result. The
 * tests cover: how many hops are allowed; which headers survive a hop (Authorization, Referer,
 * body headers); how the method changes by status code; which 3xx answers are returned to the
 * caller as they are; and how a relative Location is resolved. One suite uses a raw server so that
 * it can send redirect bodies that are truncated, stalled or malformed. It checks that the client
 * moves on without reading those bodies.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/src/http/http_client.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/raw_http_server.hpp"

namespace tessary::http {
namespace {

using testing::LocalServer;

class Redirects : public ::testing::Test {
 protected:
  // Clears the proxy variables before each test so that the environment cannot change where the
  // requests go.
  void SetUp() override {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(name);
    }
  }

  SendResult send(std::string method, const std::string& url,
                  std::optional<Body> body = std::nullopt) {
    // Each call builds a fresh client with a five-second bound. The tests below expect the second
    // argument to arrive as the Authorization header of the first request.
    Client client(std::chrono::seconds(5), "Agent secret");
    return runtime::sync_wait(client.send({std::move(method), url, {}, std::move(body)}));
  }
};

// /hop/N redirects to /hop/N-1; /hop/0 answers.
void countdown(const httplib::Request& req, httplib::Response& res) {
  // The offset 5 skips the "/hop/" prefix. For example, "/hop/10" gives 10 and redirects to
  // "/hop/9". The query is not part of the path, so "/hop/1?x=1" still gives 1.
  const int left = std::stoi(req.path.substr(5));
  if (left == 0) {
    res.set_content(R"({"done":true})", "application/json");
    return;
  }
  res.status = 302;
  res.set_header("Location", "/hop/" + std::to_string(left - 1));
}

TEST_F(Redirects, TenAreFollowed) {
  LocalServer server(countdown);
  // Starting at /hop/10 takes ten redirects (10 down to 1) before /hop/0 answers. That is eleven
  // requests in all, the most the client accepts.
  auto response = send("GET", server.base_url() + "/hop/10");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"done":true})");
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST_F(Redirects, EleventhFails) {
  LocalServer server(countdown);
  // Starting at /hop/11, the eleventh redirect is refused. The server still sees eleven requests
  // (hops 11 to 1), but the redirect sent by /hop/1 is never followed.
  const SendResult result = send("GET", server.base_url() + "/hop/11");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TransportError::TooManyRedirects);
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST_F(Redirects, SameHostKeepsAuthorizationAndNamesTheReferer) {
  LocalServer server(countdown);
  ASSERT_TRUE(send("GET", server.base_url() + "/hop/1?x=1#part"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("referer"), nullptr);
  ASSERT_NE(requests[1].header("authorization"), nullptr);
  EXPECT_EQ(*requests[1].header("authorization"), "Agent secret");
  ASSERT_NE(requests[1].header("referer"), nullptr);
  // The Referer keeps the query but drops the fragment.
  EXPECT_EQ(*requests[1].header("referer"), server.base_url() + "/hop/1?x=1");
}

TEST_F(Redirects, RefererLeavesOutUserInfo) {
  LocalServer server(countdown);
  // The same server is addressed with user info in the URL. The Referer sent on the next hop must
  // leave out the "me:pw@" part.
  const std::string start = "http://me:pw@127.0.0.1:" + std::to_string(server.port()) + "/hop/1";
  ASSERT_TRUE(send("GET", start));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(*requests[1].header("referer"), server.base_url() + "/hop/1");
}

// Same port, but a different host name. Authorization is removed at the first cross-host hop and
// stays removed on the hop back to 127.0.0.1.
TEST_F(Redirects, AnotherHostDropsAuthorizationForGood) {
  // 127.0.0.1 -> localhost -> 127.0.0.1: the way back does not bring the header back.
  LocalServer server;
  server.set_handler([&server](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/start") {
      res.status = 301;
      res.set_header("Location", server.url_for_host("localhost") + "/middle");
    } else if (req.path == "/middle") {
      res.status = 302;
      res.set_header("Location", server.base_url() + "/end");
    } else {
      res.set_content("[]", "application/json");
    }
  });
  auto response = send("GET", server.base_url() + "/start");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].header("authorization"), nullptr);
  EXPECT_EQ(requests[1].header("authorization"), nullptr);
  // Checks that the middle hop really went to "localhost", not back to 127.0.0.1.
  EXPECT_EQ(*requests[1].header("host"), "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(requests[2].header("authorization"), nullptr);
}

// A second server on another port counts as another origin: Authorization is dropped, while the
// Referer is still sent.
TEST_F(Redirects, AnotherPortDropsAuthorization) {
  LocalServer other;
  // Every request to this server, whatever its path, is redirected to the other server.
  LocalServer server([&other](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", other.base_url() + "/moved");
  });
  ASSERT_TRUE(send("GET", server.base_url() + "/start"));
  const auto moved = other.requests();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].target, "/moved");
  EXPECT_EQ(moved[0].header("authorization"), nullptr);
  EXPECT_EQ(*moved[0].header("referer"), server.base_url() + "/start");
}

// One row of the method table: the status sent, the method first used, the method expected on the
// follow-up request, and whether the body and its headers are carried over.
struct MethodCase {
  const char* name;
  int status;
  const char* method;
  const char* then_method;
  bool keeps_body;
};

class RedirectMethod : public Redirects, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(RedirectMethod, ChangesByStatus) {
  const int status = GetParam().status;
  LocalServer server([status](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/start") {
      res.status = status;
      res.set_header("Location", "/next");
    } else {
      res.set_content("{}", "application/json");
    }
  });
  auto response = send(GetParam().method, server.base_url() + "/start",
                       Body{"application/json", {R"({"a":1})"}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, GetParam().then_method);
  if (GetParam().keeps_body) {
    EXPECT_EQ(requests[1].body, R"({"a":1})");
    ASSERT_NE(requests[1].header("content-type"), nullptr);
    EXPECT_EQ(*requests[1].header("content-type"), "application/json");
  } else {
    // When the body is dropped, Content-Length must go as well as Content-Type.
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].header("content-type"), nullptr);
    EXPECT_EQ(requests[1].header("content-length"), nullptr);
  }
}

// 303 turns both POST and PUT into GET. 301 and 302 turn POST into GET. 301 keeps PUT, and 307 and
// 308 keep both the method and the body.
const MethodCase kMethodCases[] = {
    {"SeeOtherAfterPost", 303, "POST", "GET", false},
    {"SeeOtherAfterPut", 303, "PUT", "GET", false},
    {"FoundAfterPost", 302, "POST", "GET", false},
    {"MovedAfterPost", 301, "POST", "GET", false},
    {"TemporaryKeepsPost", 307, "POST", "POST", true},
    {"PermanentKeepsPut", 308, "PUT", "PUT", true},
    {"MovedKeepsPut", 301, "PUT", "PUT", true},
};

INSTANTIATE_TEST_SUITE_P(Wire, RedirectMethod, ::testing::ValuesIn(kMethodCases),
                         testing::case_name<MethodCase>);

struct UnfollowedCase {
  const char* name;
  int status;
  // The location string, or none at all.
  const char* location;  // nullptr: no Location header
};

class UnfollowedRedirect : public Redirects,
                           public ::testing::WithParamInterface<UnfollowedCase> {};

TEST_P(UnfollowedRedirect, IsHandedBack) {
  const UnfollowedCase row = GetParam();
  LocalServer server([row](const httplib::Request&, httplib::Response& res) {
    res.status = row.status;
    if (row.location != nullptr) res.set_header("Location", row.location);
  });
  // Each of these answers must come back as the final response, with exactly one request made.
  auto response = send("GET", server.base_url() + "/start");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, row.status);
  EXPECT_EQ(server.requests().size(), 1u);
}

// 304 and 300 are not followed even when they carry a Location. A 3xx with no Location, a non-HTTP
// scheme or an unparsable URL is also returned as it is.
const UnfollowedCase kUnfollowedCases[] = {
    {"NotModified", 304, "/elsewhere"},
    {"MultipleChoices", 300, "/elsewhere"},
    {"FoundWithoutLocation", 302, nullptr},
    {"LocationOfAnotherScheme", 302, "ftp://127.0.0.1/file"},
    {"LocationThatDoesNotParse", 301, "http://[::1/"},
};

INSTANTIATE_TEST_SUITE_P(Wire, UnfollowedRedirect, ::testing::ValuesIn(kUnfollowedCases),
                         testing::case_name<UnfollowedCase>);

struct RedirectBodyCase {
  const char* name;
  std::string answer;  // the redirect, byte for byte
  // The answer for the first exchange.
  bool stalls;         // the connection stays open after it instead of closing
};

class FollowedRedirect : public Redirects,
                         public ::testing::WithParamInterface<RedirectBodyCase> {};

TEST_P(FollowedRedirect, LeavesItsBodyUnread) {
  testing::RawHttpServer server;
  server.set_raw_answers(
      {{GetParam().answer, GetParam().stalls},
       {"HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\n{\"done\":true}"}});
  auto response = send("GET", server.base_url() + "/start");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"done":true})");
  const auto exchanges = server.exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  // Each redirect body cannot be read to its end. It either promises 100 bytes and sends 10,
  // stalls in the middle of a chunk, or has a bad chunk size. The test passes only if the client
  // sends GET /next without waiting for or checking that body.
  EXPECT_TRUE(exchanges[1].head.starts_with("GET /next HTTP/1.1\r\n")) << exchanges[1].head;
}

const RedirectBodyCase kRedirectBodyCases[] = {
    {"CutShort", "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 100\r\n\r\n0123456789",
     false},
    {"Stalled", "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 100\r\n\r\n0123456789",
     true},
    {"ChunkedStalled",
     "HTTP/1.1 307 Temporary Redirect\r\nLocation: /next\r\nTransfer-Encoding: chunked\r\n\r\n"
     "5\r\nhello\r\n",
     true},
    {"MalformedChunks",
     "HTTP/1.1 301 Moved Permanently\r\nLocation: /next\r\nTransfer-Encoding: chunked\r\n\r\n"
     "zz\r\nhello\r\n",
     false},
};

INSTANTIATE_TEST_SUITE_P(Wire, FollowedRedirect, ::testing::ValuesIn(kRedirectBodyCases),
                         testing::case_name<RedirectBodyCase>);

TEST_F(Redirects, RelativeLocationResolvesAgainstTheCurrentUrl) {
  LocalServer server([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/a/b/c") {
      res.status = 302;
      // Resolved against /a/b/c: the base directory is /a/b/, ".." goes up to /a/, and the result
      // is /a/d?q=1.
      res.set_header("Location", "../d?q=1");
    } else {
      res.set_content("{}", "application/json");
    }
  });
  ASSERT_TRUE(send("GET", server.base_url() + "/a/b/c"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/a/d?q=1");
}

}  // namespace
}  // namespace tessary::http
