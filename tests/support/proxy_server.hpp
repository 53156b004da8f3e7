#pragma once

// Local stand-ins for the network between the client and the marketplace: an HTTP proxy on
// 127.0.0.1 that records what it is asked, and a server that accepts connections and never
// answers.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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
  ProxyServer();
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"
  std::vector<ProxyRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;    // guarded by mutex_
  std::vector<int> open_fds_;           // guarded by mutex_
  std::vector<ProxyRequest> requests_;  // guarded by mutex_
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
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tessary::testing
