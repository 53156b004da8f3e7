#include "mcp/src/output_queue.hpp"

#include <algorithm>
#include <span>
#include <system_error>

#include "core/src/platform/platform.hpp"
#include "core/src/platform/platform_write.hpp"

namespace tessary::mcp {

namespace {

// Lines per write call: the most one gathered write takes, and how late a close can come into
// effect.
constexpr std::size_t kLinesPerWrite = 1024;

}  // namespace

std::variant<std::unique_ptr<OutputQueue>, std::string> OutputQueue::start(int fd) {
  std::unique_ptr<OutputQueue> queue(new OutputQueue(fd));
  try {
    queue->writer_ = std::thread([raw = queue.get()] { raw->drain(); });
  } catch (const std::system_error& e) {
    return platform::error_code_text(e.code());
  }
  return queue;
}

OutputQueue::~OutputQueue() {
  close();
}

bool OutputQueue::post(std::string line) {
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(line));
  // A busy writer looks at the queue again when its write ends.
  const bool wake = !writing_ && queue_.size() == 1;
  lock.unlock();
  if (wake) work_.notify_one();
  return true;
}

bool OutputQueue::post_or_write(std::string line) {
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  if (writing_ || !queue_.empty() || !platform::can_write_now(fd_, line.size())) {
    queue_.push_back(std::move(line));
    const bool wake = !writing_ && queue_.size() == 1;
    lock.unlock();
    if (wake) work_.notify_one();
    return true;
  }
  writing_ = true;
  lock.unlock();
  // A failed write loses this line only, as in the writer.
  std::string error;
  (void)write_lines(std::span(&line, 1), error);
  lock.lock();
  writing_ = false;
  idle_.notify_all();
  if (!queue_.empty()) work_.notify_one();
  return true;
}

bool OutputQueue::write_now(std::string line, std::string& error) {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return closed_ || (!writing_ && queue_.empty()); });
  if (closed_) {
    error = "the output is closed";
    return false;
  }
  writing_ = true;
  lock.unlock();
  const bool written = write_lines(std::span(&line, 1), error);
  lock.lock();
  writing_ = false;
  idle_.notify_all();
  if (!queue_.empty()) work_.notify_one();
  return written;
}

void OutputQueue::close() {
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    queue_.clear();
    work_.notify_one();
    idle_.wait(lock, [this] { return !writing_; });
  }
  // The writer ends at once now; joined here, it never outlives the close as a finished thread
  // that nobody joins.
  std::lock_guard lock(join_mutex_);
  if (writer_.joinable()) writer_.join();
}

bool OutputQueue::write_lines(std::span<const std::string> lines, std::string& error) {
  std::size_t calls = 0;
  const bool written = platform::write_gathered(fd_, lines, calls, error);
  write_calls_.fetch_add(calls, std::memory_order_relaxed);
  return written;
}

void OutputQueue::drain() {
  std::vector<std::string> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return closed_ || (!writing_ && !queue_.empty()); });
    if (closed_) return;
    batch.swap(queue_);
    writing_ = true;
    for (std::size_t done = 0; done < batch.size() && !closed_;) {
      const std::size_t count = std::min(kLinesPerWrite, batch.size() - done);
      lock.unlock();
      // A failed write loses the lines it carried, silently; the next ones are still tried.
      std::string error;
      (void)write_lines(std::span(batch).subspan(done, count), error);
      lock.lock();
      done += count;
    }
    writing_ = false;
    idle_.notify_all();
    lock.unlock();
    batch.clear();
    lock.lock();
  }
}

}  // namespace tessary::mcp
