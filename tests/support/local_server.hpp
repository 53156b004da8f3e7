#pragma once

// A real HTTP server on 127.0.0.1 that records every request it receives.

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessary::testing {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // First value of a header, compared without case; nullptr when absent.
  const std::string* header(std::string_view name) const;
};

class LocalServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Answers every request with `handler`; without one, 200 with the body {}.
  explicit LocalServer(Handler handler = {});
  // The same with `threads` worker threads, for many requests held open at once.
  LocalServer(std::size_t threads, Handler handler);
  // The same on a server of another kind (an httplib::SSLServer), whose URLs use `scheme`.
  LocalServer(std::unique_ptr<httplib::Server> server, std::string scheme, Handler handler);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  // "<scheme>://<host>:<port>": the same server under another name, such as "localhost".
  std::string url_for_host(const std::string& host) const;
  std::vector<RecordedRequest> requests() const;
  void set_handler(Handler handler);

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string scheme_ = "http";
  int port_ = 0;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tessary::testing
