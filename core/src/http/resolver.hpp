#pragma once

// Host names looked up for the transfers, in place of libcurl's threaded resolver, which starts
// a thread per lookup without any bound. The lookups run on a pool of the resolver's own, at
// most kThreads at once (the rest queue), so that lookups never wait behind an upload's file
// reads on the shared pool. One lookup runs per name at a time and every call that waits for
// that name meanwhile shares it; nothing is kept once it has ended. Each waiter waits no longer
// than its own deadline and resumes on its own event loop.

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/platform/platform.hpp"
#include "core/src/runtime/blocking_pool.hpp"

namespace tessary::http {

// Why a name gave its waiter no address.
enum class ResolveFailure : std::uint8_t {
  NoSuchName,    // the name does not exist, or has no address
  NoAnswer,      // the name servers gave no answer in time, or failed for now
  LookupFailed,  // the lookup failed otherwise, out of memory included
  Timeout,       // the waiter's deadline came before the lookup's end
  NoThread,      // no thread could be had for the lookup
};

std::string_view to_string(ResolveFailure failure);
std::ostream& operator<<(std::ostream& os, ResolveFailure failure);

// The addresses of a name as numeric text, in the order the lookup gave them, or why none.
class Resolution {
 public:
  Resolution(std::vector<std::string> addresses)  // NOLINT(google-explicit-constructor)
      : v_(std::move(addresses)) {}
  Resolution(ResolveFailure failure) : v_(failure) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  const std::vector<std::string>& value() const { return std::get<0>(v_); }
  ResolveFailure error() const { return std::get<1>(v_); }

 private:
  std::variant<std::vector<std::string>, ResolveFailure> v_;
};

class Resolver {
 public:
  using Clock = std::chrono::steady_clock;
  // One blocking lookup of a name.
  using Lookup = std::function<platform::NameLookup(const std::string& name)>;

  // Lookups wait for one of `threads` threads of the resolver's own; those idle for the shared
  // pool's keep-alive end.
  Resolver(std::size_t threads, Lookup lookup);
  // Lookups still running finish on their threads and then hand their result to the loops of
  // their waiters, which must outlive them.
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  struct State;
  struct Waiter;

  // `co_await resolve(name, deadline)` gives the addresses of `name`, or why none came before
  // `deadline`. The task resumes on the event loop it awaited on (the shared fallback loop when
  // its thread runs none).
  class Awaiter {
   public:
    Awaiter(std::shared_ptr<State> state, std::string name, Clock::time_point deadline);
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> task) noexcept;
    Resolution await_resume();

   private:
    std::shared_ptr<State> state_;
    std::string name_;
    Clock::time_point deadline_;
    std::shared_ptr<Waiter> waiter_;
    std::optional<Resolution> settled_now_;  // when the task did not suspend at all
  };

  Awaiter resolve(std::string name, Clock::time_point deadline) const {
    return Awaiter(state_, std::move(name), deadline);
  }

  // Lookups started from now on use `lookup`. Any thread.
  void set_lookup(Lookup lookup);
  // The waiters of the lookup of `name` whose deadline has not passed, while it is queued or
  // running; 0 when there is none. Any thread.
  std::size_t waiting_for(const std::string& name) const;

  // The resolver of the process's transfers, over the system's resolver; never destroyed.
  static Resolver& shared();
  // Lookups wait for the network, not for a processor: four cover the names that one server
  // meets (the marketplace, a proxy) with room to spare, and bound the threads whatever the name
  // servers do.
  static constexpr std::size_t kThreads = 4;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessary::http
