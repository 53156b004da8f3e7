/*
 * Runs LineReader on real pipes to check how it splits bytes into lines, how it treats carriage
 * returns, where it stops at kMaxInputLineBytes and how it reports a failed read. Most cases go
 * through lines_of, which writes from a second thread and then closes the write end, so the reader
 * sees end of input. The timing tests instead keep the write end open, so a reader that read again
 * or waited for a line break would hang.
 */
#include "mcp/src/line_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/src/base/limits.hpp"
#include "tests/support/cases.hpp"

namespace tessary::mcp {
namespace {

// A pipe write may take fewer bytes than asked, so this loops on the rest. On an error or a zero
// return it stops quietly, which leaves the reader with a shorter input.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Every line the reader yields for `input`, written to a pipe in one go and then closed.
std::vector<std::string> lines_of(std::string_view input) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Writing runs on its own thread because inputs such as the 300000-byte lines exceed what a pipe
  // buffers. A single-threaded write would block before any read began.
  std::thread writer([&] {
    write_all(fds[1], input);
    ::close(fds[1]);
  });
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  // The loop normally ends at the first status other than Line once the closed pipe is drained.
  // The 100000 cap keeps a reader that never stops from looping forever.
  for (int i = 0; i < 100000; ++i) {
    ReadResult read = reader.next_line();
    if (read.status != ReadStatus::Line) break;
    lines.push_back(std::move(read.line));
  }
  writer.join();
  ::close(fds[0]);
  return lines;
}

struct FramingRow {
  std::string_view name;
  std::string_view input;
  std::vector<std::string> lines;
};
void PrintTo(const FramingRow& row, std::ostream* os) {
  *os << row.name;
}

class Framing : public ::testing::TestWithParam<FramingRow> {};

TEST_P(Framing, SplitsLines) {
  EXPECT_EQ(lines_of(GetParam().input), GetParam().lines);
}

// CR handling is shown by the rows: one CR directly before the LF is dropped and any other CR
// stays. At end of input, a final line without an LF is kept with one trailing CR removed, a lone
// CR after the last LF yields nothing, "\r\r" there yields a line of one CR, and empty lines are
// kept.
const FramingRow kFraming[] = {
    {"Nothing", "", {}},
    {"OneLine", "a\n", {"a"}},
    {"CrLf", "a\r\nb\r\n", {"a", "b"}},
    {"SecondCrStays", "a\r\r\n", {"a\r"}},
    {"CrInsideStays", "a\rb\n", {"a\rb"}},
    {"LastLineWithoutLf", "a\nb", {"a", "b"}},
    {"LastLineWithCr", "a\nb\r", {"a", "b"}},
    {"LoneFinalCrIgnored", "a\n\r", {"a"}},
    {"OnlyCr", "\r", {}},
    {"DoubleCrAtEnd", "a\n\r\r", {"a", "\r"}},
    {"EmptyLinesKept", "\n\r\n", {"", ""}},
};
INSTANTIATE_TEST_SUITE_P(Cases, Framing, ::testing::ValuesIn(kFraming),
                         testing::case_name<FramingRow>);

// A pipe hands over 300000 bytes in many reads, so this shows that a line is joined across reads
// and that the last line, with no LF, still comes out whole.
TEST(LineReader, KeepsLongLinesWhole) {
  const std::string long_line(300000, 'x');
  EXPECT_EQ(lines_of(long_line + "\n" + long_line),
            (std::vector<std::string>{long_line, long_line}));
}

// Both lines go into the pipe before the first read. Ended comes only after the write end is
// closed.
TEST(LineReader, GivesBufferedLinesWithoutReadingAgain) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], "a\nb\n", 4), 4);
  LineReader reader(fds[0]);
  EXPECT_EQ(reader.next_line().line, "a");
  // The write end stays open: a second read would block, so "b" must come from the buffer.
  EXPECT_EQ(reader.next_line().line, "b");
  ::close(fds[1]);
  EXPECT_EQ(reader.next_line().status, ReadStatus::Ended);
  ::close(fds[0]);
}

struct BoundRow {
  std::string_view name;
  std::size_t length;       // bytes of the line before its ending
  std::string_view ending;  // "" ends the input right after the line
  ReadStatus status;
};
void PrintTo(const BoundRow& row, std::ostream* os) {
  *os << row.name;
}

class LineBound : public ::testing::TestWithParam<BoundRow> {};

// Only the first next_line result counts. Within the limit, the line's size must equal row.length,
// so the ending was stripped and not counted.
TEST_P(LineBound, RefusesLongerLines) {
  const BoundRow& row = GetParam();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const std::string input = std::string(row.length, 'x') + std::string(row.ending);
  std::thread writer([&] {
    write_all(fds[1], input);
    ::close(fds[1]);
  });
  LineReader reader(fds[0]);
  const ReadResult read = reader.next_line();
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(read.status, row.status);
  if (row.status == ReadStatus::Line) {
    EXPECT_EQ(read.line.size(), row.length);
  }
}

// The limit counts line content only: kMaxInputLineBytes bytes pass before LF, CRLF, a final CR or
// nothing, and one byte more is TooLong in each case.
const BoundRow kBounds[] = {
    {"AtTheLimit", kMaxInputLineBytes, "\n", ReadStatus::Line},
    {"AtTheLimitBeforeCrLf", kMaxInputLineBytes, "\r\n", ReadStatus::Line},
    {"AtTheLimitAtTheEnd", kMaxInputLineBytes, "", ReadStatus::Line},
    {"AtTheLimitWithFinalCr", kMaxInputLineBytes, "\r", ReadStatus::Line},
    {"OneOver", kMaxInputLineBytes + 1, "\n", ReadStatus::TooLong},
    {"OneOverBeforeCrLf", kMaxInputLineBytes + 1, "\r\n", ReadStatus::TooLong},
    {"OneOverAtTheEnd", kMaxInputLineBytes + 1, "", ReadStatus::TooLong},
};
INSTANTIATE_TEST_SUITE_P(Limit, LineBound, ::testing::ValuesIn(kBounds),
                         testing::case_name<BoundRow>);

// One byte over the limit with no line break and the write end still open, so TooLong must come
// from the bytes alone. std::async with a 20-second wait turns a blocked reader into a failure
// instead of a hang.
TEST(LineReader, StopsAtTheLimitWithoutWaitingForTheLineToEnd) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const std::string input(kMaxInputLineBytes + 1, 'x');
  std::thread writer([&] { write_all(fds[1], input); });
  LineReader reader(fds[0]);
  auto status = std::async(std::launch::async, [&] { return reader.next_line().status; });
  // The write end stays open: a reader that waits for the line break would block.
  const bool stopped = status.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  writer.join();
  ::close(fds[1]);  // frees a reader that is still waiting
  EXPECT_TRUE(stopped);
  EXPECT_EQ(status.get(), ReadStatus::TooLong);
  ::close(fds[0]);
}

// Descriptor -1 makes the read fail. The result carries Failed and an error text containing "os
// error".
TEST(LineReader, ReportsReadFailure) {
  LineReader reader(-1);
  const ReadResult read = reader.next_line();
  EXPECT_EQ(read.status, ReadStatus::Failed);
  EXPECT_NE(read.error.find("os error"), std::string::npos);
}

}  // namespace
}  // namespace tessary::mcp
