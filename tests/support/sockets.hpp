#pragma once

// Plain TCP on 127.0.0.1 for the stand-ins of the network: listening, connecting, sending,
// relaying, and a server that gives each connection a thread of its own.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/socket_shim.hpp"

namespace tessary::testing {

// A listening socket on 127.0.0.1 with a port of the kernel's choice; throws on failure.
Socket listen_locally(int& port);
// A connection to a port of 127.0.0.1, or kNoSocket.
Socket connect_locally(int port);
bool send_all(Socket fd, std::string_view data);
// Reads exactly `size` bytes; false when the connection ends or fails first.
bool receive_exactly(Socket fd, void* out, std::size_t size);
// A TCP connection of 127.0.0.1 with both its ends; throws on failure.
std::pair<Socket, Socket> connected_pair();
// Copies bytes both ways until either side closes or `stopping` turns true.
void relay(Socket a, Socket b, const std::atomic<bool>& stopping);

// Accepts connections on 127.0.0.1 and calls `serve` for each on a thread of its own, which
// then closes the connection. The destructor stops accepting, shuts every open connection
// down and joins all threads.
class ConnectionServer {
 public:
  using Serve = std::function<void(Socket fd, const std::atomic<bool>& stopping)>;

  explicit ConnectionServer(Serve serve);
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  int port() const { return port_; }

 private:
  void accept_loop();

  Serve serve_;
  Socket listen_fd_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> workers_;  // guarded by mutex_
  std::vector<Socket> open_fds_;      // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace tessary::testing
