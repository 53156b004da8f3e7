#include "core/src/http/resolver.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <ostream>
#include <unordered_map>

#include "core/src/http/http_test_seam.hpp"
#include "core/src/runtime/event_loop.hpp"
#include "core/src/runtime/runtime.hpp"

namespace tessary::http {

using runtime::EventLoop;

std::string_view to_string(ResolveFailure failure) {
  switch (failure) {
    case ResolveFailure::NoSuchName:
      return "NoSuchName";
    case ResolveFailure::NoAnswer:
      return "NoAnswer";
    case ResolveFailure::LookupFailed:
      return "LookupFailed";
    case ResolveFailure::Timeout:
      return "Timeout";
    case ResolveFailure::NoThread:
      return "NoThread";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, ResolveFailure failure) {
  return os << to_string(failure);
}

// One task waiting for a name. Everything but the fields set before it is registered is touched
// on `loop` alone, where both the lookup's end and the deadline arrive.
struct Resolver::Waiter {
  EventLoop* loop = nullptr;
  std::coroutine_handle<> task;
  bool settled = false;  // resumed already: whatever arrives later is dropped
  std::optional<EventLoop::TimerId> timer;
  Resolution result = ResolveFailure::Timeout;
};

namespace {

// The lookup of one name, from its start until it has ended, with everyone waiting for it.
struct Flight {
  std::vector<std::shared_ptr<Resolver::Waiter>> waiters;
  std::size_t waiting = 0;  // waiters whose deadline has not passed
};

Resolution resolution_of(const platform::NameLookup& lookup) {
  if (const auto* addresses = std::get_if<std::vector<std::string>>(&lookup)) return *addresses;
  switch (std::get<platform::NameLookupFailure>(lookup)) {
    case platform::NameLookupFailure::NoSuchName:
      return ResolveFailure::NoSuchName;
    case platform::NameLookupFailure::NoAnswer:
      return ResolveFailure::NoAnswer;
    case platform::NameLookupFailure::Failed:
    case platform::NameLookupFailure::OutOfMemory:
      break;
  }
  return ResolveFailure::LookupFailed;
}

// Resumes `waiter` with `result` unless something resumed it first. On its loop only.
void settle(Resolver::Waiter& waiter, Resolution result) {
  if (waiter.settled) return;
  waiter.settled = true;
  if (waiter.timer) waiter.loop->cancel_timer(*waiter.timer);
  waiter.timer.reset();
  waiter.result = std::move(result);
  runtime::ResumeLoop::resume(waiter.task);
}

}  // namespace

struct Resolver::State {
  State(std::size_t threads, Lookup lookup_function)
      : pool(threads, runtime::BlockingPool::kKeepAlive), lookup(std::move(lookup_function)) {}

  runtime::BlockingPool pool;
  std::mutex mutex;
  Lookup lookup;                                                     // guarded by mutex
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights;  // guarded by mutex

  // Runs on a pool thread: the lookup, unless every waiter has given up while it was queued.
  void look_up(const std::string& name, const std::shared_ptr<Flight>& flight) {
    Lookup function;
    {
      std::lock_guard lock(mutex);
      if (flight->waiting > 0) function = lookup;
    }
    Resolution result = ResolveFailure::Timeout;
    if (function) {
      try {
        result = resolution_of(function(name));
      } catch (...) {
        result = ResolveFailure::LookupFailed;
      }
    }
    finish(name, flight, result);
  }

  // Ends the flight: a later call for the name starts a lookup of its own, and each waiter is
  // handed the result on its own loop.
  void finish(const std::string& name, const std::shared_ptr<Flight>& flight,
              const Resolution& result) {
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
      std::lock_guard lock(mutex);
      const auto it = flights.find(name);
      if (it != flights.end() && it->second == flight) flights.erase(it);
      waiters.swap(flight->waiters);
    }
    for (const auto& waiter : waiters) {
      try {
        waiter->loop->post([waiter, result]() mutable { settle(*waiter, std::move(result)); });
      } catch (...) {
        // Memory has run out: the waiter's deadline resumes it.
      }
    }
  }

  // On the waiter's loop once its deadline has passed.
  void give_up(const std::shared_ptr<Flight>& flight, Waiter& waiter) {
    if (waiter.settled) return;
    {
      std::lock_guard lock(mutex);
      --flight->waiting;
    }
    waiter.timer.reset();
    settle(waiter, ResolveFailure::Timeout);
  }
};

Resolver::Resolver(std::size_t threads, Lookup lookup)
    : state_(std::make_shared<State>(threads, std::move(lookup))) {}

Resolver::~Resolver() = default;

void Resolver::set_lookup(Lookup lookup) {
  std::lock_guard lock(state_->mutex);
  state_->lookup = std::move(lookup);
}

namespace {

platform::NameLookup system_lookup(const std::string& name) {
  static const bool with_ipv6 = platform::ipv6_available();
  return platform::look_up_name(name, with_ipv6);
}

}  // namespace

std::size_t Resolver::waiting_for(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->flights.find(name);
  return it == state_->flights.end() ? 0 : it->second->waiting;
}

Resolver& Resolver::shared() {
  static Resolver* const resolver = new Resolver(kThreads, system_lookup);
  return *resolver;
}

void use_name_lookup_for_testing(std::function<platform::NameLookup(const std::string&)> lookup) {
  Resolver::shared().set_lookup(lookup ? std::move(lookup) : Resolver::Lookup(system_lookup));
}

Resolver::Awaiter::Awaiter(std::shared_ptr<State> state, std::string name,
                           Clock::time_point deadline)
    : state_(std::move(state)), name_(std::move(name)), deadline_(deadline) {}

bool Resolver::Awaiter::await_suspend(std::coroutine_handle<> task) noexcept {
  EventLoop* const own = EventLoop::current();
  EventLoop* const loop = own != nullptr ? own : runtime::fallback_loop();
  if (loop == nullptr) {
    settled_now_ = ResolveFailure::NoThread;
    return false;
  }
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(deadline_ - Clock::now(), Clock::duration::zero()));
  // Locals only from the registration on: the task may resume on its loop at any moment.
  std::shared_ptr<State> state = state_;
  std::shared_ptr<Waiter> waiter;
  std::shared_ptr<Flight> flight;
  std::string name;
  bool start = false;
  try {
    name = name_;
    waiter = std::make_shared<Waiter>();
    waiter->loop = loop;
    waiter->task = task;
    waiter_ = waiter;
    std::lock_guard lock(state->mutex);
    auto found = state->flights.find(name);
    if (found == state->flights.end()) {
      found = state->flights.emplace(name, std::make_shared<Flight>()).first;
      start = true;
    }
    found->second->waiters.push_back(waiter);
    ++found->second->waiting;
    flight = found->second;
  } catch (...) {
    if (start) {
      std::lock_guard lock(state->mutex);
      state->flights.erase(name);
    }
    settled_now_ = ResolveFailure::LookupFailed;
    return false;
  }
  auto arm = [state, flight, waiter, delay]() noexcept {
    if (waiter->settled) return;
    try {
      waiter->timer = waiter->loop->start_timer(
          delay, [state, flight, waiter] { state->give_up(flight, *waiter); });
    } catch (...) {
      // Memory has run out: the waiter goes when the lookup ends.
    }
  };
  if (loop == own) {
    arm();
  } else {
    try {
      loop->post(arm);
    } catch (...) {
      // As above.
    }
  }
  if (!start) return true;
  try {
    if (!state->pool.submit([state, name, flight] { state->look_up(name, flight); })) {
      state->finish(name, flight, ResolveFailure::NoThread);
    }
  } catch (...) {
    state->finish(name, flight, ResolveFailure::LookupFailed);
  }
  return true;
}

Resolution Resolver::Awaiter::await_resume() {
  if (settled_now_) return std::move(*settled_now_);
  return std::move(waiter_->result);
}

}  // namespace tessary::http
