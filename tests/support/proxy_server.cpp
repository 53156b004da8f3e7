#include "tests/support/proxy_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tessary::testing {
namespace {

// A listening socket on 127.0.0.1 with a port of the kernel's choice.
int listen_locally(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("listen");
  }
  port = ntohs(address.sin_port);
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the end of the request head; what came after it stays in `rest`.
bool read_head(int fd, std::string& head, std::string& rest) {
  std::string data;
  char buffer[4096];
  while (data.find("\r\n\r\n") == std::string::npos) {
    if (data.size() > 65536) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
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

int connect_locally(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies bytes both ways until either side closes or the proxy stops.
void relay(int a, int b, const std::atomic<bool>& stopping) {
  char buffer[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (!stopping) {
    const int ready = ::poll(fds, 2, 100);
    if (ready < 0) return;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      if (!send_all(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

}  // namespace

const std::string* ProxyRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return &value;
    }
  }
  return nullptr;
}

ProxyServer::ProxyServer() {
  listen_fd_ = listen_locally(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ProxyServer::~ProxyServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  ::close(listen_fd_);
}

std::string ProxyServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<ProxyRequest> ProxyServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ProxyServer::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void ProxyServer::serve(int fd) {
  std::string head;
  std::string rest;
  if (read_head(fd, head, rest)) {
    ProxyRequest request = parse_head(head);
    const bool tunnel = request.request_line.starts_with("CONNECT ");
    if (!tunnel) {
      std::size_t length = 0;
      if (const std::string* value = request.header("content-length")) {
        length = std::stoul(*value);
      }
      char buffer[4096];
      while (rest.size() < length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        rest.append(buffer, static_cast<std::size_t>(n));
      }
      request.body = rest;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (tunnel) {
      // "CONNECT host:port HTTP/1.1": only local targets are served.
      const std::string authority =
          request.request_line.substr(8, request.request_line.find(' ', 8) - 8);
      const std::size_t colon = authority.rfind(':');
      const std::string host = authority.substr(0, colon);
      const int target = (host == "127.0.0.1" || host == "localhost")
                             ? connect_locally(std::stoi(authority.substr(colon + 1)))
                             : -1;
      if (target < 0) {
        send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      } else {
        if (send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n") && send_all(target, rest)) {
          relay(fd, target, stopping_);
        }
        ::close(target);
      }
    } else {
      const std::string body = R"({"via":"proxy"})";
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
  }
  std::lock_guard lock(mutex_);
  std::erase(open_fds_, fd);
  ::close(fd);
}

SilentServer::SilentServer() {
  fd_ = listen_locally(port_);
}

SilentServer::~SilentServer() {
  ::close(fd_);
}

std::string SilentServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace tessary::testing
