#include "core/src/runtime/runtime.hpp"

#include <system_error>

#include "core/src/platform/platform.hpp"
#include "core/src/platform/platform_events.hpp"

namespace tessary::runtime {

namespace {

// A thread running `loop`, or the operating system's description of why it could not start.
std::variant<std::thread, std::string> start_thread(EventLoop& loop) {
  try {
    return std::thread([&loop] { loop.run(); });
  } catch (const std::system_error& e) {
    return platform::error_code_text(e.code());
  }
}

EventLoop* start_fallback() {
  auto made = EventLoop::create();
  if (!std::holds_alternative<std::unique_ptr<EventLoop>>(made)) return nullptr;
  auto loop = std::move(std::get<std::unique_ptr<EventLoop>>(made));
  auto thread = start_thread(*loop);
  if (!std::holds_alternative<std::thread>(thread)) return nullptr;
  std::get<std::thread>(thread).detach();
  // Never destroyed: tasks of any thread may reach it until the process ends.
  return loop.release();
}

}  // namespace

std::variant<std::unique_ptr<Runtime>, std::string> Runtime::create(std::size_t workers) {
  platform::raise_descriptor_limit();
  std::unique_ptr<Runtime> runtime(new Runtime());
  if (workers == 0) workers = 1;
  runtime->live_ = std::make_unique<std::atomic<std::size_t>[]>(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    auto loop = EventLoop::create();
    if (auto* error = std::get_if<std::string>(&loop)) return std::move(*error);
    runtime->loops_.push_back(std::move(std::get<std::unique_ptr<EventLoop>>(loop)));
  }
  for (auto& loop : runtime->loops_) {
    auto thread = start_thread(*loop);
    // The workers already started are stopped and joined with the runtime.
    if (auto* error = std::get_if<std::string>(&thread)) return std::move(*error);
    runtime->threads_.push_back(std::move(std::get<std::thread>(thread)));
  }
  return runtime;
}

std::size_t Runtime::default_workers() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

Runtime::~Runtime() {
  for (auto& loop : loops_) loop->stop();
  for (auto& thread : threads_) thread.join();
}

std::size_t Runtime::place() {
  // Few busy workers rather than many idle ones: each socket event then wakes fewer sleeping
  // threads.
  std::size_t chosen = 0;
  std::size_t fewest = live_[0].load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < loops_.size() && fewest >= kTasksBeforeNextWorker; ++i) {
    const std::size_t live = live_[i].load(std::memory_order_relaxed);
    if (live < fewest) {
      chosen = i;
      fewest = live;
    }
  }
  live_[chosen].fetch_add(1, std::memory_order_relaxed);
  return chosen;
}

EventLoop* fallback_loop() {
  static EventLoop* const loop = start_fallback();
  return loop;
}

}  // namespace tessary::runtime
