/*
 * Turns the bytes of one descriptor into lines. next_line first searches the buffered bytes for a
 * "\n", starting from scan_. Only when it finds none does it drop the bytes already handed out and
 * read up to kReadChunk more through chunk_. take_line cuts the bytes from start_ up to the break,
 * drops one "\r", and moves start_ and scan_ past it, so no byte is searched twice. A read that
 * returns zero sets ended_, and what is left then becomes the last line.
 */
#include "mcp/src/line_reader.hpp"

#include <ostream>

#include "core/src/base/limits.hpp"
#include "core/src/platform/platform.hpp"

namespace tessary::mcp {

namespace {
constexpr std::size_t kInitialCapacity = 8192;
constexpr std::size_t kReadChunk = 65536;
}  // namespace

std::string_view to_string(ReadStatus status) {
  switch (status) {
    case ReadStatus::Line:
      return "Line";
    case ReadStatus::Ended:
      return "Ended";
    case ReadStatus::Failed:
      return "Failed";
    case ReadStatus::TooLong:
      return "TooLong";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, ReadStatus status) {
  return os << to_string(status);
}

LineReader::LineReader(int fd)
    : fd_(fd), chunk_(std::make_unique_for_overwrite<char[]>(kReadChunk)) {
  buffer_.reserve(kInitialCapacity);
}

ReadResult LineReader::take_line(std::size_t end) {
  std::size_t length = end - start_;
  // Only one "\r" is dropped, so "ab\r\n" gives "ab" and "ab\r\r\n" gives "ab\r". The limit is
  // checked on this trimmed length.
  if (length > 0 && buffer_[start_ + length - 1] == '\r') --length;
  if (length > kMaxInputLineBytes) return {ReadStatus::TooLong, {}, {}};
  std::string line = buffer_.substr(start_, length);
  start_ = end + 1;
  scan_ = start_;
  return {ReadStatus::Line, std::move(line), {}};
}

ReadResult LineReader::next_line() {
  for (;;) {
    const std::size_t newline = buffer_.find('\n', scan_);
    if (newline != std::string::npos) return take_line(newline);
    scan_ = buffer_.size();
    std::size_t pending = buffer_.size() - start_;
    // A trailing "\r" is not counted yet, so a line of exactly kMaxInputLineBytes whose "\r" has
    // arrived but whose "\n" has not is not rejected early.
    if (pending > 0 && buffer_.back() == '\r') --pending;  // may yet be the "\r" of a "\r\n"
    if (pending > kMaxInputLineBytes) return {ReadStatus::TooLong, {}, {}};

    if (ended_) {
      const std::string_view rest = std::string_view(buffer_).substr(start_);
      if (rest.empty() || rest == "\r") {
        buffer_.clear();
        start_ = scan_ = 0;
        return {ReadStatus::Ended, {}, {}};
      }
      // A TooLong result here leaves the buffer as it is, so every later call returns TooLong
      // again.
      ReadResult last = take_line(buffer_.size());
      if (last.status == ReadStatus::Line) {
        buffer_.clear();
        start_ = scan_ = 0;
      }
      return last;
    }

    // Drop handed-out bytes before growing, so a long session does not keep its history.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      scan_ -= start_;
      start_ = 0;
    }
    const long n = platform::read_some(fd_, chunk_.get(), kReadChunk);
    if (n < 0) return {ReadStatus::Failed, {}, platform::last_os_error()};
    buffer_.append(chunk_.get(), static_cast<std::size_t>(n));
    if (n == 0) ended_ = true;
  }
}

}  // namespace tessary::mcp
