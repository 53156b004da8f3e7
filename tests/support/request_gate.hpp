#pragma once

// Holding a marketplace's answers back, and waiting for its requests, with bounded waits.

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "tests/support/local_server.hpp"

namespace tessary::testing {

// Holds requests until opened, never longer than a bounded wait.
class Gate {
 public:
  void open();
  void pass();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Waits, bounded, until the server has received `count` requests.
bool await_requests(const LocalServer& server, std::size_t count);

}  // namespace tessary::testing
