/*
 * Runs a single-threaded HTTP server on a loopback port that handles connections one at a time.
 * Each request's head, headers and body are stored as a RawExchange. The reply is either the
 * status and JSON body from the constructor or set_answer or, once set_raw_answers gave a list,
 * raw bytes sent as they stand. exchanges() copies the records under mutex_.
 */
#include "tests/support/raw_http_server.hpp"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace tessary::testing {
namespace {

// Stops at the first failed or zero send without telling the caller.
void send_all(Socket fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = send_some(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

const std::string* RawExchange::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return &value;
    }
  }
  return nullptr;
}

// Binding port 0 lets the system pick a free port, which getsockname reads back. The thread starts
// only after port_ is set.
RawHttpServer::RawHttpServer(int status, std::string body)
    : status_(status), answer_(std::move(body)) {
  listen_fd_ = open_socket(SOCK_STREAM);
  if (listen_fd_ == kNoSocket) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  SocketLength len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close_socket(listen_fd_);
    throw std::runtime_error("bind");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// serve checks stop_ after each 20 ms poll, so the join also waits for any connection still being
// handled.
RawHttpServer::~RawHttpServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close_socket(listen_fd_);
}

std::string RawHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RawExchange> RawHttpServer::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

void RawHttpServer::set_answer(int status, std::string body) {
  std::lock_guard lock(mutex_);
  status_ = status;
  answer_ = std::move(body);
}

void RawHttpServer::set_raw_answers(std::vector<RawAnswer> answers) {
  std::lock_guard lock(mutex_);
  raw_answers_ = std::move(answers);
}

void RawHttpServer::serve() {
  while (!stop_) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    if (poll_sockets(&pfd, 1, 20) <= 0) continue;
    const Socket fd = accept_socket(listen_fd_);
    if (fd == kNoSocket) continue;
    handle(fd);
    close_socket(fd);
  }
}

void RawHttpServer::handle(Socket fd) {
  // A stuck client must not hold the server: every read waits 5 s at most.
  set_receive_timeout(fd, 5);
  std::string data;
  char buffer[65536];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const auto n = receive_some(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  RawExchange exchange;
  exchange.head = data.substr(0, head_end);
  // Starts at the first line break, skipping the request line. Names are kept as they stand, and
  // values are trimmed of spaces and tabs at both ends.
  std::size_t line_start = exchange.head.find("\r\n");
  while (line_start != std::string::npos) {
    line_start += 2;
    const std::size_t line_end = exchange.head.find("\r\n", line_start);
    const std::string_view line =
        std::string_view(exchange.head)
            .substr(line_start,
                    line_end == std::string::npos ? std::string::npos : line_end - line_start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      exchange.headers.emplace_back(std::string(line.substr(0, colon)),
                                    trim(line.substr(colon + 1)));
    }
    line_start = line_end;
  }
  const std::string* expect = exchange.header("expect");
  // Answering before the body is read lets a client that waits for 100 Continue send its body.
  if (expect != nullptr && ::strcasecmp(expect->c_str(), "100-continue") == 0) {
    send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  std::size_t length = 0;
  if (const std::string* value = exchange.header("content-length")) {
    // A value that is not a number gives 0, so no more body is read.
    length = std::strtoull(value->c_str(), nullptr, 10);
  }
  exchange.body = data.substr(head_end + 4);
  while (exchange.body.size() < length) {
    const auto n = receive_some(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    exchange.body.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  std::string answer;
  std::optional<RawAnswer> raw;
  {
    std::lock_guard lock(mutex_);
    exchanges_.push_back(std::move(exchange));
    status = status_;
    answer = answer_;
    if (!raw_answers_.empty()) {
      // The index follows the exchange count and stops at the last answer. With three raw answers,
      // connections one to three get answers 0, 1 and 2, and every later one gets answer 2.
      raw = raw_answers_[std::min(exchanges_.size(), raw_answers_.size()) - 1];
    }
  }
  // A held connection also ends after 64 reads.
  if (raw) {
    send_all(fd, raw->bytes);
    // Until the client closes (recv gives 0) or a read times out.
    for (int reads = 0; raw->hold && reads < 64 && receive_some(fd, buffer, sizeof buffer) > 0;
         ++reads) {
    }
    return;
  }
  // Otherwise a complete response goes out, with reason phrase "Answer", the exact Content-Length
  // and Connection: close.
  send_all(fd, "HTTP/1.1 " + std::to_string(status) +
                   " Answer\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
}

}  // namespace tessary::testing
