/*
 * Bounded waits for tests: a Gate blocks pass until open is called, and await_requests polls a
 * LocalServer's recorded requests until enough have arrived.
 */
#include "tests/support/request_gate.hpp"

#include <chrono>
#include <thread>

#include "tests/support/process.hpp"

namespace tessary::testing {

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

void Gate::pass() {
  std::unique_lock lock(mutex_);
  // Returns on timeout as well as on open, so a gate that is never opened still lets callers
  // through after kProcessWait.
  changed_.wait_for(lock, kProcessWait, [this] { return open_; });
}

bool await_requests(const LocalServer& server, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kProcessWait;
  while (server.requests().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tessary::testing
