#pragma once

// Local stand-ins for the network between the client and the marketplace: an HTTP proxy on
// 127.0.0.1 that records what it is asked, and a server that accepts connections and never
// answers.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/sockets.hpp"

namespace tessary::testing {

struct ProxyRequest {
  std::string request_line;  // "CONNECT 127.0.0.1:443 HTTP/1.1" or "GET http://... HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* header(std::string_view name) const;
};

// Tunnels CONNECT requests to ports of 127.0.0.1 or localhost; answers any other request
// itself with 200 and the body {"via":"proxy"}.
class ProxyServer {
 public:
  ProxyServer() = default;
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  int port() const { return connections_.port(); }
  std::string url() const;  // "http://127.0.0.1:<port>"
  std::vector<ProxyRequest> requests() const;

 private:
  void serve(Socket fd, const std::atomic<bool>& stopping);

  mutable std::mutex mutex_;
  std::vector<ProxyRequest> requests_;  // guarded by mutex_
  // Last, so that its threads have ended before the records go.
  ConnectionServer connections_{
      [this](Socket fd, const std::atomic<bool>& stopping) { serve(fd, stopping); }};
};

// Listens on 127.0.0.1 but never accepts: connections complete and then hear nothing.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"

 private:
  Socket fd_ = kNoSocket;
  int port_ = 0;
};

}  // namespace tessary::testing
