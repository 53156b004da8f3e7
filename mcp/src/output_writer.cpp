#include "mcp/src/output_writer.hpp"

#include "core/src/platform.hpp"

namespace tessary::mcp {

bool OutputWriter::write_line(std::string_view line, std::string* error) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return now_serving_ == ticket; });
  bool written = false;
  if (!closed_) {
    writing_ = true;
    lock.unlock();
    std::string failure;
    written = platform::write_all(fd_, line, failure);
    if (!written && error != nullptr) *error = std::move(failure);
    lock.lock();
    writing_ = false;
  } else if (error != nullptr) {
    *error = "the output is closed";
  }
  ++now_serving_;
  lock.unlock();
  turn_.notify_all();
  return written;
}

void OutputWriter::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  turn_.wait(lock, [&] { return !writing_; });
}

}  // namespace tessary::mcp
