#include "mcp/src/output_writer.hpp"

#include "core/src/platform.hpp"

namespace tessary::mcp {

bool OutputWriter::write_line(std::string_view line, std::string* error) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  if (now_serving_ != ticket) {
    Waiter self{ticket, {}};
    waiting_.push_back(&self);
    self.turn.wait(lock, [&] { return now_serving_ == ticket; });
    // Every earlier ticket has been served and has left the queue.
    waiting_.pop_front();
  }
  bool written = false;
  if (!closed_) {
    writing_ = true;
    lock.unlock();
    std::string failure;
    written = platform::write_all(fd_, line, failure);
    if (!written && error != nullptr) *error = std::move(failure);
    lock.lock();
    writing_ = false;
    write_ended_.notify_all();
  } else if (error != nullptr) {
    *error = "the output is closed";
  }
  ++now_serving_;
  // Under the lock: the next waiter cannot leave, and free its condition, before this ends.
  if (!waiting_.empty() && waiting_.front()->ticket == now_serving_) {
    waiting_.front()->turn.notify_one();
  }
  return written;
}

void OutputWriter::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  write_ended_.wait(lock, [&] { return !writing_; });
}

}  // namespace tessary::mcp
