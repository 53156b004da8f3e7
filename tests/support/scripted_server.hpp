#pragma once

// An HTTP server on 127.0.0.1, on one thread, that answers every request with the same raw bytes
// and closes the connection. It can hold its answers back until it is released, so that any
// number of requests are in flight at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/socket_shim.hpp"

namespace tessary::testing {

class ScriptedServer {
 public:
  // `reply` is sent as it is once a request's head has arrived (empty: the connection is
  // closed without an answer). `held`: no answer leaves before `release`.
  explicit ScriptedServer(std::string reply, bool held = false);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // True once `count` request heads have arrived; false when they have not within `wait`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds wait);
  // Answers the held requests, and every later one at once.
  void release();

 private:
  void serve();

  std::string reply_;
  Socket listen_fd_ = kNoSocket;
  // A byte sent on `wake_.second` makes the server look at its state again.
  std::pair<Socket, Socket> wake_{kNoSocket, kNoSocket};
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t requests_ = 0;  // guarded by mutex_
  bool held_;                 // guarded by mutex_
  bool stopping_ = false;     // guarded by mutex_
  std::thread thread_;
};

}  // namespace tessary::testing
