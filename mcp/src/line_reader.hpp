#pragma once

// Line framing of the input stream: bytes and lines only.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace tessary::mcp {

// What one call of `LineReader::next_line` found.
enum class ReadStatus : unsigned char {
  Line,     // `line` holds the next line
  Ended,    // the stream reached its end and no line is left
  Failed,   // reading failed; `error` describes it
  TooLong,  // the next line is longer than kMaxInputLineBytes; nothing more is read
};
std::string_view to_string(ReadStatus status);
std::ostream& operator<<(std::ostream& os, ReadStatus status);

struct ReadResult {
  ReadStatus status = ReadStatus::Ended;
  std::string line;
  std::string error;
};

// Splits a file descriptor's bytes into lines at "\n", dropping one "\r" before it. At the end
// of the stream, left-over bytes other than nothing or a lone "\r" make one last line. A line
// is buffered up to kMaxInputLineBytes (without its "\r\n") and no further.
class LineReader {
 public:
  explicit LineReader(int fd);

  // Blocks until a whole line is buffered, the stream ends or the line grows too long. Lines
  // already buffered are returned without reading.
  ReadResult next_line();

 private:
  // The line of the bytes from `start_` up to `end`, or TooLong.
  ReadResult take_line(std::size_t end);

  int fd_;
  // Reads land here rather than in `buffer_`, which would have to be grown and zeroed first.
  std::unique_ptr<char[]> chunk_;
  std::string buffer_;
  std::size_t start_ = 0;  // first byte not yet handed out
  std::size_t scan_ = 0;   // bytes before this hold no "\n"
  bool ended_ = false;
};

}  // namespace tessary::mcp
