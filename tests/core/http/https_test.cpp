/*
 * Checks the HTTPS side of Client against local TLS servers whose certificates come from test
 * certificate authorities. A leaf signed by the root registered through
 * add_trusted_root_for_testing is accepted. A leaf from another root, a leaf for another host, or
 * one trusted only through OpenSSL's environment variables ends in
 * TransportError::TlsVerification, and no request reaches the server. Further cases cover which
 * headers cross a redirect between http and https, the ALPN list offered in the handshake, and
 * eight threads calling at once.
 */
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/src/http/http_client.hpp"
#include "core/src/http/http_test_seam.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/test_certs.hpp"

namespace tessary::http {
namespace {

using testing::LeafCertificate;
using testing::LocalServer;
using testing::TestCertificateAuthority;

// Wraps an httplib SSL server that presents the leaf's certificate and key. With the empty
// handler, the tests below expect the server to answer status 200 with body "{}".
std::unique_ptr<LocalServer> https_server(const LeafCertificate& leaf,
                                          LocalServer::Handler handler = {}) {
  return std::make_unique<LocalServer>(
      std::make_unique<httplib::SSLServer>(leaf.cert.get(), leaf.key.get()), "https",
      std::move(handler));
}

// Each call builds a fresh Client with a five-second timeout and blocks in sync_wait until the
// result is ready. The first test finds the second constructor argument, "Agent secret", in the
// Authorization header.
SendResult get(const std::string& url) {
  return runtime::sync_wait(
      Client(std::chrono::seconds(5), "Agent secret").send({"GET", url, {}, {}}));
}

// Why the request failed; nullopt when it was answered.
std::optional<TransportError> failure_of(const SendResult& result) {
  // A SendResult converts to true only when it holds a response, so error() is read only for a
  // failed call.
  if (result) return std::nullopt;
  return result.error();
}

class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables set in the runner's environment would otherwise put a proxy between client
    // and local server, so every one of them is unset before each test.
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(name);
    }
    // Only trusted_'s root is registered. Certificates from stranger_ therefore have nothing that
    // vouches for them.
    add_trusted_root_for_testing(trusted_.pem());
  }

  TestCertificateAuthority trusted_{"tessary test root"};
  TestCertificateAuthority stranger_{"unknown test root"};
};

TEST_F(Https, TrustedCertificateServesTheRequest) {
  const auto leaf = trusted_.issue({"localhost"}, {"127.0.0.1"});
  auto server = https_server(leaf);
  // One request by IP address and one by DNS name: both the address entry and the name entry of
  // the certificate are exercised.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto response = get(server->url_for_host(host) + "/v1/wallet");
    ASSERT_TRUE(response) << host;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "{}");
  }
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(*requests[0].header("authorization"), "Agent secret");
  EXPECT_EQ(*requests[0].header("accept"), "*/*");
  EXPECT_EQ(requests[0].header("user-agent"), nullptr);
}

TEST_F(Https, UntrustedCertificateIsRefused) {
  const auto leaf = stranger_.issue({"localhost"}, {"127.0.0.1"});
  auto server = https_server(leaf);
  // The handshake itself is refused, so the server records no request.
  EXPECT_EQ(failure_of(get(server->base_url() + "/v1/wallet")), TransportError::TlsVerification);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(Https, WrongHostNameIsRefused) {
  const auto leaf = trusted_.issue({"api.other.test"}, {});
  auto server = https_server(leaf);
  EXPECT_EQ(failure_of(get(server->base_url() + "/v1/wallet")), TransportError::TlsVerification);
  EXPECT_EQ(failure_of(get(server->url_for_host("localhost") + "/v1/wallet")),
            TransportError::TlsVerification);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(Https, OperatingSystemTrustIsNotConsulted) {
  // OpenSSL's default locations follow SSL_CERT_FILE and SSL_CERT_DIR; the client must not.
  char dir_template[] = "/tmp/tessary-certs-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, which is why the template is a writable array. A null
  // result means the directory could not be made.
  const char* dir = ::mkdtemp(dir_template);
  ASSERT_NE(dir, nullptr);
  const std::string file = std::string(dir) + "/roots.pem";
  // The stranger's root is placed exactly where SSL_CERT_FILE and SSL_CERT_DIR point. If the
  // client loaded OpenSSL's default verify paths, this leaf would verify and the call would
  // succeed.
  std::ofstream(file) << stranger_.pem();
  ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  ::setenv("SSL_CERT_DIR", dir, 1);
  const auto leaf = stranger_.issue({"localhost"}, {"127.0.0.1"});
  auto server = https_server(leaf);
  EXPECT_EQ(failure_of(get(server->base_url() + "/v1/wallet")), TransportError::TlsVerification);
  ::unlink(file.c_str());
  ::rmdir(dir);
}

TEST_F(Https, RedirectToHttpCarriesNoReferer) {
  // The handler below captures plain by reference. plain is declared first, so it is destroyed
  // after secure.
  LocalServer plain;
  const auto leaf = trusted_.issue({"localhost"}, {"127.0.0.1"});
  auto secure = https_server(leaf, [&plain](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", plain.base_url() + "/landed");
  });
  // The client follows the 302 by itself, so the 200 here comes from plain.
  auto response = get(secure->base_url() + "/start");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  const auto landed = plain.requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].target, "/landed");
  // On the step from https down to http, neither Referer nor Authorization is carried along.
  EXPECT_EQ(landed[0].header("referer"), nullptr);
  EXPECT_EQ(landed[0].header("authorization"), nullptr);
}

TEST_F(Https, RedirectFromHttpCarriesTheReferer) {
  const auto leaf = trusted_.issue({"localhost"}, {"127.0.0.1"});
  auto secure = https_server(leaf);
  LocalServer plain([&secure](const httplib::Request&, httplib::Response& res) {
    res.status = 308;
    res.set_header("Location", secure->base_url() + "/landed");
  });
  // The start URL carries "#frag", yet the Referer expected below is base_url + "/start": the
  // fragment is stripped before the header is sent.
  ASSERT_TRUE(get(plain.base_url() + "/start#frag"));
  const auto landed = secure->requests();
  ASSERT_EQ(landed.size(), 1u);
  ASSERT_NE(landed[0].header("referer"), nullptr);
  EXPECT_EQ(*landed[0].header("referer"), plain.base_url() + "/start");
}

// Records the application protocols a client offers in its TLS handshake.
int record_alpn(SSL*, const unsigned char**, unsigned char*, const unsigned char* in,
                unsigned int size, void* user) {
  // user is the vector address passed to SSL_CTX_set_alpn_select_cb.
  auto& offered = *static_cast<std::vector<std::string>*>(user);
  // The ALPN list is length-prefixed: one length byte followed by that many bytes. A client
  // offering only http/1.1 sends a length byte of 8 and the eight name bytes, so i goes 0, then 9,
  // which equals size and ends the loop.
  for (unsigned int i = 0; i < size; i += 1u + in[i]) {
    offered.emplace_back(reinterpret_cast<const char*>(in + i + 1), in[i]);
  }
  // NOACK selects no protocol. The handshake still completes, so the request goes on as plain
  // HTTP/1.1.
  return SSL_TLSEXT_ERR_NOACK;
}

TEST_F(Https, OffersHttp11Alone) {
  const auto leaf = trusted_.issue({"localhost"}, {"127.0.0.1"});
  auto tls = std::make_unique<httplib::SSLServer>(leaf.cert.get(), leaf.key.get());
  std::vector<std::string> offered;
  // The callback is installed before LocalServer takes ownership of tls. offered is declared
  // before server, so it outlives the server that writes into it.
  SSL_CTX_set_alpn_select_cb(tls->ssl_context(), record_alpn, &offered);
  LocalServer server(std::move(tls), "https", {});
  ASSERT_TRUE(get(server.base_url() + "/health"));
  EXPECT_EQ(offered, std::vector<std::string>{"http/1.1"});
}

// Eight threads, each with its own Client, all verify against the one registered root. answered is
// atomic because the threads increment it, and all threads are joined before the count is checked.
TEST_F(Https, ConcurrentCallsShareTheTrustStore) {
  const auto leaf = trusted_.issue({"localhost"}, {"127.0.0.1"});
  auto server = https_server(leaf);
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      if (get(server->base_url() + "/v1/items")) ++answered;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(answered, 8);
}

}  // namespace
}  // namespace tessary::http
