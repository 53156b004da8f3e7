#include "core/src/http/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/src/base/limits.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/proxy_server.hpp"

namespace tessary::http {
namespace {

using testing::LocalServer;
using testing::RecordedRequest;

Client make_client(std::optional<std::string> authorization = std::nullopt,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return Client(timeout, std::move(authorization));
}

// Header names as received, lower-cased and sorted.
std::vector<std::string> header_names(const RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    names.push_back(lower);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class HttpWire : public ::testing::Test {
 protected:
  void SetUp() override {
    // The proxy variables of the machine running the tests must not reroute local requests.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
      ::unsetenv(name);
    }
  }

  RecordedRequest only_request() {
    auto requests = server_.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.front();
  }

  LocalServer server_;
};

TEST_F(HttpWire, GetCarriesAcceptHostAndAuthorizationOnly) {
  auto response = runtime::sync_wait(
      make_client("Agent tok\ten-\xC3\xA9").send({"GET", server_.base_url() + "/health", {}, {}}));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "{}");
  const auto request = only_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/health");
  EXPECT_EQ(header_names(request), (std::vector<std::string>{"accept", "authorization", "host"}));
  EXPECT_EQ(*request.header("accept"), "*/*");
  EXPECT_EQ(*request.header("authorization"), "Agent tok\ten-\xC3\xA9");
  EXPECT_EQ(*request.header("host"), "127.0.0.1:" + std::to_string(server_.port()));
}

TEST_F(HttpWire, WithoutAuthorizationSendsNone) {
  ASSERT_TRUE(
      runtime::sync_wait(make_client().send({"GET", server_.base_url() + "/health", {}, {}})));
  EXPECT_EQ(header_names(only_request()), (std::vector<std::string>{"accept", "host"}));
}

TEST_F(HttpWire, JsonBodyGoesWithItsTypeAndLength) {
  Request request{"POST",
                  server_.base_url() + "/v1/orders",
                  {},
                  Body{"application/json", {R"({"item_id":7})"}}};
  ASSERT_TRUE(runtime::sync_wait(make_client().send(std::move(request))));
  const auto received = only_request();
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.body, R"({"item_id":7})");
  EXPECT_EQ(header_names(received),
            (std::vector<std::string>{"accept", "content-length", "content-type", "host"}));
  EXPECT_EQ(*received.header("content-type"), "application/json");
  EXPECT_EQ(*received.header("content-length"), "13");
}

TEST_F(HttpWire, PostWithoutBodyHasNoContentType) {
  ASSERT_TRUE(runtime::sync_wait(
      make_client().send({"POST", server_.base_url() + "/v1/orders/3/pay", {}, {}})));
  const auto received = only_request();
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.header("content-type"), nullptr);
  ASSERT_NE(received.header("content-length"), nullptr);
  EXPECT_EQ(*received.header("content-length"), "0");
}

TEST_F(HttpWire, LargeRawBodyIsSentWholeWithExactLengthAndNoExpect) {
  Body body{"multipart/mixed; boundary=xyz",
            {"--xyz\r\nhead\r\n\r\n", std::string(3 << 20, 'a'), "", "\r\n--xyz--\r\n"}};
  const std::string expected = body.chunks[0] + body.chunks[1] + body.chunks[3];
  ASSERT_EQ(body.size(), expected.size());
  auto response = runtime::sync_wait(
      make_client().send({"POST", server_.base_url() + "/v1/images", {}, std::move(body)}));
  ASSERT_TRUE(response);
  const auto received = only_request();
  EXPECT_EQ(received.header("expect"), nullptr);
  EXPECT_EQ(received.header("transfer-encoding"), nullptr);
  EXPECT_EQ(*received.header("content-length"), std::to_string(expected.size()));
  EXPECT_EQ(*received.header("content-type"), "multipart/mixed; boundary=xyz");
  EXPECT_TRUE(received.body == expected);
}

TEST_F(HttpWire, PutAndDeleteKeepTheirMethods) {
  ASSERT_TRUE(runtime::sync_wait(make_client().send(
      {"PUT", server_.base_url() + "/v1/items/5", {}, Body{"application/json", {"{}"}}})));
  ASSERT_TRUE(runtime::sync_wait(
      make_client().send({"DELETE", server_.base_url() + "/v1/items/5", {}, {}})));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].header("content-type"), nullptr);
}

struct QueryCase {
  const char* name;
  std::string path;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string target;
};

class QueryPairs : public HttpWire, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryPairs, AreFormEncodedInOrder) {
  ASSERT_TRUE(runtime::sync_wait(
      make_client().send({"GET", server_.base_url() + GetParam().path, GetParam().pairs, {}})));
  EXPECT_EQ(only_request().target, GetParam().target);
}

const QueryCase kQueryCases[] = {
    {"NoPairsNoQuestionMark", "/v1/items", {}, "/v1/items"},
    {"EmptyQueryKept", "/v1/items?", {}, "/v1/items?"},
    {"SpaceAndReserved",
     "/v1/items",
     {{"q", "red bike/&=?"}, {"limit", "5"}},
     "/v1/items?q=red+bike%2F%26%3D%3F&limit=5"},
    {"KeptCharacters", "/v1/items", {{"a*-._", "~!'()"}}, "/v1/items?a*-._=%7E%21%27%28%29"},
    {"NonAscii", "/v1/items", {{"q", "\xC3\xA9t\xC3\xA9"}}, "/v1/items?q=%C3%A9t%C3%A9"},
    {"AppendedToExistingQuery", "/v1/items?x=1", {{"y", "2"}}, "/v1/items?x=1&y=2"},
};

INSTANTIATE_TEST_SUITE_P(Wire, QueryPairs, ::testing::ValuesIn(kQueryCases),
                         testing::case_name<QueryCase>);

TEST_F(HttpWire, AnswerComesBackAsReceived) {
  server_.set_handler([](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_header("Retry-After", "120");
    res.set_header("Content-Encoding", "gzip");
    res.set_content(std::string("\x1f\x8b\x08\x00", 4), "application/octet-stream");
  });
  auto response =
      runtime::sync_wait(make_client().send({"GET", server_.base_url() + "/v1/wallet", {}, {}}));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 429);
  ASSERT_NE(find_header(response->headers, "RETRY-after"), nullptr);
  EXPECT_EQ(*find_header(response->headers, "retry-after"), "120");
  EXPECT_EQ(response->body, std::string("\x1f\x8b\x08\x00", 4));
}

TEST_F(HttpWire, EmptyHeaderValueStaysEmpty) {
  server_.set_handler([](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_header("Retry-After", "");
  });
  auto response =
      runtime::sync_wait(make_client().send({"GET", server_.base_url() + "/v1/wallet", {}, {}}));
  ASSERT_TRUE(response);
  const std::string* value = find_header(response->headers, "retry-after");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, "");
}

struct RefusedCase {
  const char* name;
  std::string url;
};

class RefusedUrl : public HttpWire, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedUrl, FailsBeforeAnythingIsSent) {
  std::string url = GetParam().url;
  const auto at = url.find("PORT");
  if (at != std::string::npos) url.replace(at, 4, std::to_string(server_.port()));
  const SendResult result = runtime::sync_wait(make_client().send({"GET", url, {}, {}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TransportError::InvalidUrl);
  EXPECT_TRUE(server_.requests().empty());
}

const RefusedCase kRefusedCases[] = {
    {"NotAUrl", "not a url"},
    {"Empty", ""},
    {"RelativePath", "/v1/items"},
    {"OtherScheme", "ftp://127.0.0.1:PORT/v1/items"},
    {"FileScheme", "file:///etc/passwd"},
    {"BadPort", "http://127.0.0.1:99999/"},
};

INSTANTIATE_TEST_SUITE_P(Wire, RefusedUrl, ::testing::ValuesIn(kRefusedCases),
                         testing::case_name<RefusedCase>);

TEST_F(HttpWire, UrlIsNormalisedBeforeSending) {
  ASSERT_TRUE(runtime::sync_wait(make_client().send(
      {"GET",
       "  HTTP://user:secret@127.0.0.1:" + std::to_string(server_.port()) + "/a/./b/../c d#frag  ",
       {},
       {}})));
  const auto received = only_request();
  EXPECT_EQ(received.target, "/a/c%20d");
  EXPECT_EQ(received.header("authorization"), nullptr);
}

TEST_F(HttpWire, ClosedPortFails) {
  int port = 0;
  {
    LocalServer gone;
    port = gone.port();
  }
  const SendResult result = runtime::sync_wait(
      make_client().send({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TransportError::ConnectFailed);
}

// An answer's body is read up to kMaxAnswerBytes, with or without a length.

struct SizeCase {
  const char* name;
  std::size_t bytes;
  bool chunked;
};

class AnswerSize : public HttpWire, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(AnswerSize, IsReadUpToTheLimit) {
  const SizeCase& row = GetParam();
  server_.set_handler([&row](const httplib::Request&, httplib::Response& res) {
    if (!row.chunked) return res.set_content(std::string(row.bytes, 'a'), "text/plain");
    res.set_chunked_content_provider(
        "text/plain", [&row](std::size_t offset, httplib::DataSink& sink) {
          const std::string chunk(std::min<std::size_t>(row.bytes - offset, 1 << 20), 'a');
          if (chunk.empty()) {
            sink.done();
            return true;
          }
          return sink.write(chunk.data(), chunk.size());
        });
  });
  // Sixteen mebibytes take a while under a sanitizer on a loaded machine; the timeout is not what
  // is tried here.
  const auto response = runtime::sync_wait(make_client(std::nullopt, std::chrono::seconds(30))
                                               .send({"GET", server_.base_url() + "/big", {}, {}}));
  const bool within = row.bytes <= kMaxAnswerBytes;
  ASSERT_EQ(response.has_value(), within);
  if (within) {
    EXPECT_EQ(response->body.size(), row.bytes);
  } else {
    EXPECT_EQ(response.error(), TransportError::AnswerTooLarge);
  }
  // A refused answer leaves nothing behind for the next request.
  server_.set_handler({});
  EXPECT_TRUE(
      runtime::sync_wait(make_client().send({"GET", server_.base_url() + "/small", {}, {}})));
}

const SizeCase kSizeCases[] = {
    {"AtTheLimit", kMaxAnswerBytes, false},
    {"AtTheLimitChunked", kMaxAnswerBytes, true},
    {"OneByteOver", kMaxAnswerBytes + 1, false},
    {"OneByteOverChunked", kMaxAnswerBytes + 1, true},
};

INSTANTIATE_TEST_SUITE_P(Wire, AnswerSize, ::testing::ValuesIn(kSizeCases),
                         testing::case_name<SizeCase>);

TEST_F(HttpWire, AnnouncedLengthOverTheLimitFailsBeforeAnyBody) {
  std::atomic<bool> client_done{false};
  // Declared after the flag, so that its threads have ended before the flag goes.
  LocalServer server([&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kMaxAnswerBytes + 1, "text/plain",
                             [&](std::size_t, std::size_t, httplib::DataSink&) {
                               // The body never comes while the client waits (bounded).
                               for (int i = 0; i < 3000 && !client_done; ++i) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               }
                               return false;
                             });
  });
  const auto start = std::chrono::steady_clock::now();
  const SendResult result = runtime::sync_wait(
      make_client({}, std::chrono::seconds(60)).send({"GET", server.base_url() + "/big", {}, {}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TransportError::AnswerTooLarge);
  // At once, not at the 60 s timeout; a generous bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  client_done = true;
}

TEST(HttpTimeout, StalledServerFailsAtTheDeadline) {
  testing::SilentServer silent;
  const auto start = std::chrono::steady_clock::now();
  const SendResult result = runtime::sync_wait(make_client({}, std::chrono::milliseconds(300))
                                                   .send({"GET", silent.base_url() + "/", {}, {}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TransportError::Timeout);
  // Ended by the client's timeout: not at once, and not after the library's minutes.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(250));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(HttpTimeout, BoundsTheWholeRedirectChain) {
  LocalServer server([](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    res.status = 302;
    res.set_header("Location", req.path + "x");
  });
  // Each hop alone fits the timeout; the chain of them does not.
  const SendResult result =
      runtime::sync_wait(make_client({}, std::chrono::milliseconds(400))
                             .send({"GET", server.base_url() + "/r", {}, {}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TransportError::Timeout);
  EXPECT_LT(server.requests().size(), 6u);
}

TEST(HttpTimeout, ZeroFailsAtOnce) {
  LocalServer server;
  const SendResult result = runtime::sync_wait(
      make_client({}, std::chrono::milliseconds(0)).send({"GET", server.base_url() + "/", {}, {}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TransportError::Timeout);
}

}  // namespace
}  // namespace tessary::http
