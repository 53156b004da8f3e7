#pragma once

// The operating system's readiness notification for the event loops: a poller over many
// descriptors that another thread can wake, and the descriptor limit that many sockets need.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::platform {

// A socket as the system names it: a descriptor here, a 64-bit handle on Windows. It travels at
// its own width everywhere; narrowing it would break the other system.
#ifdef _WIN32
using Socket = std::uintptr_t;
#else
using Socket = int;
#endif

// What a descriptor is watched for.
enum class Interest : std::uint8_t { Read, Write, ReadWrite };
std::string_view to_string(Interest interest);
std::ostream& operator<<(std::ostream& os, Interest interest);

// One descriptor found ready; `token` is the one it was added with.
struct Readiness {
  std::uint64_t token = 0;
  bool readable = false;  // also at the peer's hang-up: a read then sees the end
  bool writable = false;
  bool failed = false;  // an error is pending on the descriptor
};

class Poller {
 public:
  // A poller with its wake-up descriptor, or the operating system's description of the fault.
  static std::variant<std::unique_ptr<Poller>, std::string> create();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Starts watching `fd`; `token` (never 0) comes back with its readiness. False when the
  // system refuses.
  bool watch(Socket fd, Interest interest, std::uint64_t token);
  // Changes what a watched `fd` is watched for, and its token.
  bool change(Socket fd, Interest interest, std::uint64_t token);
  // Stops watching `fd`; a descriptor that is not watched is ignored.
  void forget(Socket fd);

  // Blocks until a descriptor is ready, `wake` is called, or `timeout_ms` has passed (-1: no
  // limit); `ready` receives the descriptors found ready (none after a bare wake-up).
  void wait(int timeout_ms, std::vector<Readiness>& ready);
  // Ends the current or the next `wait` early. Any thread.
  void wake();

 private:
#ifdef _WIN32
  // The watched sockets and the wake-up socket: Windows has no poller object of its own.
  struct State;
  explicit Poller(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
#else
  Poller(int poll_fd, int wake_fd) : poll_fd_(poll_fd), wake_fd_(wake_fd) {}

  int poll_fd_;
  int wake_fd_;
#endif
};

// Raises the soft limit on open descriptors to the hard limit: every transfer in flight holds
// a socket. A refusal leaves the limit as it was.
void raise_descriptor_limit();

}  // namespace tessary::platform
