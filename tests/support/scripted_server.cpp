/*
 * Runs a one-thread loopback HTTP server that reads each connection until its head ends, counts
 * it, then sends one fixed reply and closes the connection. The constructor binds the listener and
 * starts the thread, and serve polls a wake pair, the listener and the connections still reading.
 * While answers are held, finished heads are parked. release and the destructor change state under
 * mutex_ and then write one byte to the wake pair, so the blocked poll returns and rereads that
 * state. wait_for_requests waits on arrived_, which serve notifies after each counted head.
 */
#include "tests/support/scripted_server.hpp"

#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tests/support/sockets.hpp"

namespace tessary::testing {
namespace {}  // namespace

ScriptedServer::ScriptedServer(std::string reply, bool held)
    : reply_(std::move(reply)), held_(held) {
  listen_fd_ = open_socket(SOCK_STREAM);
  if (listen_fd_ == kNoSocket) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SocketLength len = sizeof addr;
  // The listener is made non-blocking so the accept loop in serve stops at kNoSocket once the
  // queue is drained, instead of blocking the only thread.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, SOMAXCONN) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      !set_non_blocking(listen_fd_)) {
    close_socket(listen_fd_);
    throw std::runtime_error("bind");
  }
  // Made before the thread starts, because serve polls wake_.first from its first pass.
  wake_ = connected_pair();
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  (void)send_all(wake_.second, std::string_view("\0", 1));
  // Joined after the wake byte is sent: serve polls with no timeout and would not see stopping_
  // otherwise.
  thread_.join();
  close_socket(listen_fd_);
  close_socket(wake_.first);
  close_socket(wake_.second);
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
  (void)send_all(wake_.second, std::string_view("\0", 1));
}

void ScriptedServer::serve() {
  std::unordered_map<Socket, std::string> reading;  // connections whose head is still coming
  std::vector<Socket> waiting;                      // heads in, answers held
  std::vector<pollfd> fds;
  auto answer = [this](Socket fd) {
    (void)send_all(fd, reply_);
    close_socket(fd);
  };
  for (;;) {
    bool held = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      held = held_;
    }
    // Held answers go out here, at the top of the loop, once release has cleared held_ and its
    // wake byte has broken the poll.
    if (!held) {
      for (const Socket fd : waiting) answer(fd);
      waiting.clear();
    }
    fds.clear();
    fds.push_back({wake_.first, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& entry : reading) fds.push_back({entry.first, POLLIN, 0});
    // No timeout: only the wake byte, a new connection or data on a reading connection ends the
    // wait. A failed poll just retries.
    if (poll_sockets(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) {
      char bytes[64];
      (void)receive_some(wake_.first, bytes, sizeof bytes);
    }
    if (fds[1].revents != 0) {
      for (Socket fd; (fd = accept_socket(listen_fd_)) != kNoSocket;) {
        reading.emplace(fd, std::string());
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const Socket fd = fds[i].fd;
      char buffer[4096];
      const auto n = receive_some(fd, buffer, sizeof buffer);
      std::string& head = reading[fd];
      if (n > 0) head.append(buffer, static_cast<std::size_t>(n));
      // Zero from recv (peer closed) or an error drops the connection and its partial head without
      // counting it.
      if (n <= 0) {
        close_socket(fd);
        reading.erase(fd);
        continue;
      }
      // A head counts as complete at the first blank line; anything after it, such as a body, is
      // never read.
      if (head.find("\r\n\r\n") == std::string::npos) continue;
      reading.erase(fd);
      {
        std::lock_guard lock(mutex_);
        ++requests_;
        // held_ is read again here, so a release that happened since the top of the loop is
        // honoured at once.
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
  for (const auto& entry : reading) close_socket(entry.first);
  for (const Socket fd : waiting) close_socket(fd);
}

}  // namespace tessary::testing
