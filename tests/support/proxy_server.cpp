/*
 * Serves each connection of a ConnectionServer by reading the request head and recording the
 * parsed request under mutex_. It then either tunnels a CONNECT to a local port or answers with a
 * fixed JSON body. SilentServer only holds a listening socket, closed on destruction.
 */
#include "tests/support/proxy_server.hpp"

#include <strings.h>

namespace tessary::testing {
namespace {

// Reads until the end of the request head; what came after it stays in `rest`.
bool read_head(Socket fd, std::string& head, std::string& rest) {
  std::string data;
  char buffer[4096];
  // A head may pass 64 KiB by at most one 4096-byte read before the check stops it. A peer that
  // closes before the blank line makes this fail.
  while (data.find("\r\n\r\n") == std::string::npos) {
    if (data.size() > 65536) return false;
    const auto n = receive_some(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t end = data.find("\r\n\r\n") + 4;
  head = data.substr(0, end);
  rest = data.substr(end);
  return true;
}

ProxyRequest parse_head(const std::string& head) {
  ProxyRequest request;
  std::size_t start = 0;
  std::size_t end = head.find("\r\n");
  request.request_line = head.substr(0, end);
  // Header lines run until the empty line, where end equals start. Lines without a colon are
  // skipped, and only leading spaces of a value are dropped, so "Host:  a " stores "a ".
  for (start = end + 2; (end = head.find("\r\n", start)) != std::string::npos && end > start;
       start = end + 2) {
    const std::string line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    request.headers.emplace_back(line.substr(0, colon), line.substr(value));
  }
  return request;
}

}  // namespace

// Compares names case-insensitively and returns the first match, or null.
const std::string* ProxyRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return &value;
    }
  }
  return nullptr;
}

std::string ProxyServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::vector<ProxyRequest> ProxyServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ProxyServer::serve(Socket fd, const std::atomic<bool>& stopping) {
  std::string head;
  std::string rest;
  if (read_head(fd, head, rest)) {
    ProxyRequest request = parse_head(head);
    // A CONNECT has no body read. Whatever followed its head in `rest` belongs to the tunnelled
    // stream and goes to the target first.
    const bool tunnel = request.request_line.starts_with("CONNECT ");
    if (!tunnel) {
      std::size_t length = 0;
      if (const std::string* value = request.header("content-length")) {
        length = std::stoul(*value);
      }
      char buffer[4096];
      while (rest.size() < length) {
        const auto n = receive_some(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        rest.append(buffer, static_cast<std::size_t>(n));
      }
      request.body = rest;
    }
    {
      // The request is recorded before any answer is sent, so a test holding its response already
      // finds the request in requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (tunnel) {
      // "CONNECT host:port HTTP/1.1": only local targets are served.
      const std::string authority =
          request.request_line.substr(8, request.request_line.find(' ', 8) - 8);
      const std::size_t colon = authority.rfind(':');
      const std::string host = authority.substr(0, colon);
      const Socket target = (host == "127.0.0.1" || host == "localhost")
                                ? connect_locally(std::stoi(authority.substr(colon + 1)))
                                : kNoSocket;
      if (target == kNoSocket) {
        send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      } else {
        if (send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n") && send_all(target, rest)) {
          relay(fd, target, stopping);
        }
        close_socket(target);
      }
    } else {
      const std::string body = R"({"via":"proxy"})";
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
  }
}

SilentServer::SilentServer() {
  fd_ = listen_locally(port_);
}

SilentServer::~SilentServer() {
  close_socket(fd_);
}

std::string SilentServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace tessary::testing
