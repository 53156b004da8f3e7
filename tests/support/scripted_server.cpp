#include "tests/support/scripted_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessary::testing {
namespace {

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

ScriptedServer::ScriptedServer(std::string reply, bool held)
    : reply_(std::move(reply)), held_(held) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, SOMAXCONN) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  const char byte = 0;
  (void)!::write(wake_fds_[1], &byte, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
}

std::string ScriptedServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

bool ScriptedServer::wait_for_requests(std::size_t count, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, wait, [&] { return requests_ >= count; });
}

void ScriptedServer::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  const char byte = 0;
  (void)!::write(wake_fds_[1], &byte, 1);
}

void ScriptedServer::serve() {
  std::unordered_map<int, std::string> reading;  // connections whose head is still coming
  std::vector<int> waiting;                      // heads in, answers held
  std::vector<pollfd> fds;
  auto answer = [this](int fd) {
    send_all(fd, reply_);
    ::close(fd);
  };
  for (;;) {
    bool held = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      held = held_;
    }
    if (!held) {
      for (int fd : waiting) answer(fd);
      waiting.clear();
    }
    fds.clear();
    fds.push_back({wake_fds_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& entry : reading) fds.push_back({entry.first, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) {
      char bytes[64];
      (void)!::read(wake_fds_[0], bytes, sizeof bytes);
    }
    if (fds[1].revents != 0) {
      for (int fd; (fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        reading.emplace(fd, std::string());
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      std::string& head = reading[fd];
      if (n > 0) head.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0) {
        ::close(fd);
        reading.erase(fd);
        continue;
      }
      if (head.find("\r\n\r\n") == std::string::npos) continue;
      reading.erase(fd);
      {
        std::lock_guard lock(mutex_);
        ++requests_;
        held = held_;
      }
      arrived_.notify_all();
      if (held) {
        waiting.push_back(fd);
      } else {
        answer(fd);
      }
    }
  }
  for (const auto& entry : reading) ::close(entry.first);
  for (int fd : waiting) ::close(fd);
}

}  // namespace tessary::testing
