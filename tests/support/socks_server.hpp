#pragma once

// A SOCKS proxy on 127.0.0.1 that records where it was asked to connect.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/sockets.hpp"

namespace tessary::testing {

struct SocksRequest {
  int version = 0;       // 4 (SOCKS4 and SOCKS4a) or 5
  bool by_name = false;  // the client sent a host name for the proxy to resolve
  std::string host;      // that name, or the address the client resolved ("127.0.0.1")
  int port = 0;
  std::string first_bytes;  // the first data the client sent into the tunnel
};

// Speaks SOCKS4, SOCKS4a and SOCKS5 without authentication. Tunnels to 127.0.0.1 and to the
// name localhost; refuses every other destination.
class SocksServer {
 public:
  SocksServer() = default;
  SocksServer(const SocksServer&) = delete;
  SocksServer& operator=(const SocksServer&) = delete;

  std::string address() const;  // "127.0.0.1:<port>"
  std::vector<SocksRequest> requests() const;

 private:
  void serve(Socket fd, const std::atomic<bool>& stopping);
  void record(const SocksRequest& request);

  mutable std::mutex mutex_;
  std::vector<SocksRequest> requests_;  // guarded by mutex_
  // Last, so that its threads have ended before the records go.
  ConnectionServer connections_{
      [this](Socket fd, const std::atomic<bool>& stopping) { serve(fd, stopping); }};
};

}  // namespace tessary::testing
