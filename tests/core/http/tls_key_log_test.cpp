// SSLKEYLOGFILE in the environment must never make a process of ours write TLS secrets.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "core/src/http/http_client.hpp"
#include "core/src/http/http_test_seam.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/process.hpp"
#include "tests/support/test_certs.hpp"

namespace tessary::testing {
namespace {

class TlsKeyLog : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(name);
    }
    char dir_template[] = "/tmp/tessary-keylog-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    std::ofstream(dir_ / "root.pem") << root_.pem();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Where the TLS library would log its secrets if it were let.
  std::filesystem::path key_log() const { return dir_ / "keys.log"; }

  std::filesystem::path dir_;
  TestCertificateAuthority root_{"tessary key log test root"};
  LeafCertificate leaf_ = root_.issue({"localhost"}, {"127.0.0.1"});
  LocalServer server_{
      std::make_unique<httplib::SSLServer>(leaf_.cert.get(), leaf_.key.get()), "https", {}};
};

TEST_F(TlsKeyLog, CoreLibraryAloneWritesNone) {
  ProcessOptions options;
  options.args = {server_.base_url() + "/health", (dir_ / "root.pem").string()};
  options.env = {{"SSLKEYLOGFILE", key_log().string()}};
  auto probe = Process::start(TESSARY_HTTPS_GET_PATH, std::move(options));
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->wait(), exited_with(0)) << probe->stderr_text();
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(key_log()));
}

TEST_F(TlsKeyLog, VariableSetWhileRunningGetsNoSecrets) {
  // Too late to keep libcurl from creating the file when it starts; it must stay empty.
  // Every case runs in a process of its own, so the variable may be set freely.
  ::setenv("SSLKEYLOGFILE", key_log().c_str(), 1);
  http::add_trusted_root_for_testing(root_.pem());
  const http::Client client(std::chrono::seconds(10), std::nullopt);
  ASSERT_TRUE(runtime::sync_wait(client.send({"GET", server_.base_url() + "/health", {}, {}})));
  ::unsetenv("SSLKEYLOGFILE");
  EXPECT_TRUE(!std::filesystem::exists(key_log()) || std::filesystem::file_size(key_log()) == 0);
}

TEST_F(TlsKeyLog, ProgramWritesNone) {
  // The program cannot trust the test root, but the TLS handshake derives its secrets before
  // the server's certificate is refused.
  ProcessOptions options;
  options.env = {{"SSLKEYLOGFILE", key_log().string()}};
  options.env.emplace_back("TESSARY_BASE_URL", server_.base_url());
  options.env.emplace_back("TESSARY_AGENT_TOKEN", "agent-token");
  auto server = Process::start(server_binary(), std::move(options));
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->write(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"test","version":"1.0"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_item","arguments":{"item_id":1}}})"
      "\n"));
  ASSERT_TRUE(server->read_line());
  const auto answer = server->read_line();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with(R"({"jsonrpc":"2.0","id":2,"result":)")) << *answer;
  server->close_stdin();
  EXPECT_EQ(server->wait(), exited_with(0)) << server->stderr_text();
  EXPECT_FALSE(std::filesystem::exists(key_log()));
}

}  // namespace
}  // namespace tessary::testing
