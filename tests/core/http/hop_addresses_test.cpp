// The addresses handed to libcurl for one hop, on real transfers to a local server: libcurl uses
// them without resolving the name, and the next hop of the same handle, on the same multi
// handle, finds none of them.

#include "core/src/http/hop_addresses.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/src/http/curl_library.hpp"
#include "core/src/http/transfer.hpp"
#include "core/src/runtime/task.hpp"
#include "tests/support/local_server.hpp"

namespace tessary::http {
namespace {

const detail::CurlLibrary& curl() {
  return *detail::curl_library();
}

// Called by libcurl when a name is not in its cache: counts, and refuses, so that no resolver
// thread starts and no query leaves the machine.
int refuse_resolving(void* /*resolver*/, void* /*reserved*/, void* count) {
  ++*static_cast<int*>(count);
  return 1;
}

std::size_t discard(char* /*data*/, std::size_t size, std::size_t count, void* /*user*/) {
  return size * count;
}

runtime::Task<CURLcode> fetch(CURL* handle) {
  co_return co_await transfer(handle);
}

TEST(HopAddresses, AreUsedWithoutResolvingAndForgottenAfterTheHop) {
  ASSERT_NE(detail::curl_library(), nullptr);
  testing::LocalServer server;
  CURL* const handle = curl().easy_init();
  ASSERT_NE(handle, nullptr);
  int resolving = 0;
  // As the client's handle cache does between two calls.
  auto prepare = [&] {
    curl().easy_reset(handle);
    const std::string url = server.url_for_host("api.test") + "/";
    curl().easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl().easy_setopt(handle, CURLOPT_RESOLVER_START_FUNCTION, refuse_resolving);
    curl().easy_setopt(handle, CURLOPT_RESOLVER_START_DATA, &resolving);
    curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  };

  prepare();
  {
    HopAddresses addresses(handle);
    ASSERT_TRUE(addresses.attach({"api.test:" + std::to_string(server.port()) + ":127.0.0.1"}));
    EXPECT_EQ(runtime::sync_wait(fetch(handle)), CURLE_OK);
  }
  EXPECT_EQ(resolving, 0);
  EXPECT_EQ(server.requests().size(), 1u);

  prepare();
  {
    HopAddresses none(handle);
    ASSERT_TRUE(none.attach({}));
    EXPECT_EQ(runtime::sync_wait(fetch(handle)), CURLE_COULDNT_RESOLVE_HOST);
  }
  EXPECT_EQ(resolving, 1);
  EXPECT_EQ(server.requests().size(), 1u);
  curl().easy_cleanup(handle);
}

}  // namespace
}  // namespace tessary::http
