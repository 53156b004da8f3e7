/*
 * Loopback TCP helpers built on the socket shim, plus ConnectionServer, which runs serve on a
 * thread of its own for each accepted connection. listen_locally binds port 0 and reads back the
 * kernel's port, and connected_pair combines it with connect_locally to get two connected ends.
 * send_all and receive_exactly loop over partial transfers, and relay pumps bytes between two
 * sockets. ConnectionServer's acceptor and its workers share open_fds_ and workers_ under mutex_.
 * The destructor stops the acceptor first, then shuts open connections down so that workers
 * blocked in recv return.
 */
#include "tests/support/sockets.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace tessary::testing {

Socket listen_locally(int& port) {
  const Socket fd = open_socket(SOCK_STREAM);
  if (fd == kNoSocket) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SocketLength length = sizeof address;
  // The port is left at 0 so the kernel picks one; getsockname then writes the chosen port back
  // into address.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close_socket(fd);
    throw std::runtime_error("listen");
  }
  port = ntohs(address.sin_port);
  return fd;
}

Socket connect_locally(int port) {
  const Socket fd = open_socket(SOCK_STREAM);
  if (fd == kNoSocket) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close_socket(fd);
    return kNoSocket;
  }
  return fd;
}

bool send_all(Socket fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = send_some(fd, data.data(), data.size());
    // A result of zero or less ends the send with false; bytes already sent stay sent.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool receive_exactly(Socket fd, void* out, std::size_t size) {
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    const auto n = receive_some(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::pair<Socket, Socket> connected_pair() {
  int port = 0;
  const Socket listening = listen_locally(port);
  const Socket connecting = connect_locally(port);
  // The completed connection waits in the listener's backlog, so accept returns it; the listener
  // is closed right after, since only the pair is kept.
  const Socket accepted = connecting == kNoSocket ? kNoSocket : accept_socket(listening);
  close_socket(listening);
  if (accepted == kNoSocket) {
    if (connecting != kNoSocket) close_socket(connecting);
    throw std::runtime_error("connected pair");
  }
  return {connecting, accepted};
}

void relay(Socket a, Socket b, const std::atomic<bool>& stopping) {
  char buffer[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (!stopping) {
    // The 100 ms timeout checks stopping at least that often, even when no data moves.
    const int ready = poll_sockets(fds, 2, 100);
    if (ready < 0) return;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are taken too, so a closed or failed side shows up as recv returning
      // zero or less, which ends the relay.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const auto n = receive_some(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) return;
      if (!send_all(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

ConnectionServer::ConnectionServer(Serve serve) : serve_(std::move(serve)) {
  listen_fd_ = listen_locally(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectionServer::~ConnectionServer() {
  stopping_ = true;
  stop_listening(listen_fd_);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Shutdown rather than close: each worker still owns its descriptor and closes it itself after
    // serve returns.
    for (const Socket fd : open_fds_) ::shutdown(fd, kShutBoth);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  // On Windows stop_listening has already closed the socket and left kNoSocket, so here it is
  // closed only on POSIX.
  if (listen_fd_ != kNoSocket) close_socket(listen_fd_);
}

void ConnectionServer::accept_loop() {
  while (!stopping_) {
    const Socket fd = accept_socket(listen_fd_);
    if (fd == kNoSocket) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    // Workers are joined only in the destructor, so workers_ grows by one for each connection over
    // the server's life.
    workers_.emplace_back([this, fd] {
      serve_(fd, stopping_);
      std::lock_guard done(mutex_);
      // Removed and closed under the lock, so the destructor never shuts down a descriptor number
      // that has already been closed.
      std::erase(open_fds_, fd);
      close_socket(fd);
    });
  }
}

}  // namespace tessary::testing
