#pragma once

// The runtime: a fixed set of worker threads started up front, each running an event loop of
// its own. Tasks are spawned onto the fewest workers that are not busy and wait without holding
// a thread.

#include <atomic>
#include <coroutine>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/runtime/event_loop.hpp"
#include "core/src/runtime/task.hpp"

namespace tessary::runtime {

// Starts `task` on `loop`'s thread, detached; `done(Outcome<T>)` runs where the task ends,
// with its value or its exception. `done` must not throw.
template <class T, class Done>
void spawn(EventLoop& loop, Task<T> task, Done done) {
  const std::coroutine_handle<> frame = detach(std::move(task), std::move(done));
  loop.post([frame] { ResumeLoop::resume(frame); });
}

class Runtime {
 public:
  // `workers` threads (one at least), each running its loop, or the operating system's
  // description of why a loop or a thread could not be made. Raises the limit on open
  // descriptors first: every transfer in flight holds one.
  static std::variant<std::unique_ptr<Runtime>, std::string> create(std::size_t workers);
  // One worker per logical processor, one when that is unknown.
  static std::size_t default_workers();

  // Stops every worker once the jobs posted to it have run, and joins them. Tasks that still
  // wait then are never resumed: the program ends without destroying its runtime.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The live tasks a worker takes before the next worker is given any.
  static constexpr std::size_t kTasksBeforeNextWorker = 4;

  std::size_t size() const { return loops_.size(); }
  EventLoop& worker(std::size_t index) { return *loops_[index]; }

  // Spawns `task` on the first worker (in index order) holding fewer than
  // kTasksBeforeNextWorker live tasks, else on the one holding fewest. A task is live until its
  // `done` has run. Any thread.
  template <class T, class Done>
  void spawn(Task<T> task, Done done) {
    const std::size_t index = place();
    try {
      runtime::spawn(*loops_[index], std::move(task),
                     [this, index, done = std::move(done)](Outcome<T> outcome) mutable noexcept {
                       done(std::move(outcome));
                       live_[index].fetch_sub(1, std::memory_order_relaxed);
                     });
    } catch (...) {
      // Never posted, so never ends: it must not stay counted on its worker.
      live_[index].fetch_sub(1, std::memory_order_relaxed);
      throw;
    }
  }

 private:
  Runtime() = default;

  // Counts a new live task on the worker chosen for it and gives that worker's index.
  std::size_t place();

  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::vector<std::thread> threads_;
  std::unique_ptr<std::atomic<std::size_t>[]> live_;  // per worker
};

// The loop shared by every thread that runs none (a test's own thread in sync_wait): started on
// first use and never stopped. Null when it could not be started.
EventLoop* fallback_loop();

}  // namespace tessary::runtime
