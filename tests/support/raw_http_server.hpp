#pragma once

// A minimal HTTP/1.1 server on 127.0.0.1 that records each request's bytes exactly as they
// arrived (head and content-length body), for bodies a parsing server would rewrite, and can
// answer with bytes that no well-behaved server sends.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/socket_shim.hpp"

namespace tessary::testing {

struct RawExchange {
  std::string head;  // request line and header lines, up to and without the blank line
  std::string body;  // the content-length bytes that followed

  // The value of the first header line with this name (without case), or nullptr.
  const std::string* header(std::string_view name) const;
  std::vector<std::pair<std::string, std::string>> headers;
};

// One answer sent byte for byte.
struct RawAnswer {
  std::string bytes;
  // After the bytes, the connection stays open until the client closes it (5 s at most):
  // an answer whose body stalls rather than ends.
  bool hold = false;
};

class RawHttpServer {
 public:
  // Answers every request with `status` and the JSON `body`.
  explicit RawHttpServer(int status = 200, std::string body = "{}");
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::vector<RawExchange> exchanges() const;
  void set_answer(int status, std::string body);
  // Answers the n-th request with the n-th of `answers` (the last one for any later request)
  // instead of the status and body.
  void set_raw_answers(std::vector<RawAnswer> answers);

 private:
  void serve();
  void handle(Socket fd);

  Socket listen_fd_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  int status_;
  std::string answer_;
  std::vector<RawAnswer> raw_answers_;
  std::vector<RawExchange> exchanges_;
};

}  // namespace tessary::testing
