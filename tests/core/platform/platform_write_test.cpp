/*
 * Tests write_gathered, which writes a list of string pieces to a descriptor and reports success,
 * the number of write calls it made and an error text. Each test drives it over a pipe. The first
 * has a reader thread that keeps signalling the blocked writer. The second uses a full
 * non-blocking pipe. The third closes the read end so that the write fails.
 */
#include "core/src/platform/platform_write.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace tessary::platform {
namespace {

// Handler that does nothing; installing it makes SIGUSR1 interrupt a blocked system call in the
// writer instead of ending the process.
void ignore(int /*signal*/) {}

// Writes interrupted by signals return early, having written part of a piece or nothing.
TEST(WriteGathered, WritesEveryPieceWholeAndInOrderThroughInterruptedWrites) {
  struct sigaction interrupt {};
  interrupt.sa_handler = ignore;  // no SA_RESTART: a blocked write returns early
  struct sigaction saved {};
  // The previous action is saved so it can be put back once the test ends.
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &saved), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);

  std::vector<std::string> pieces;
  std::string expected;
  // Piece i is its number, i mod 1500 dots and a newline; piece 1499 is "1499", 1499 dots and a
  // newline, 1504 bytes. The total is far more than a pipe holds, so the writer blocks.
  for (int i = 0; i < 3000; ++i) {
    pieces.push_back(std::to_string(i) + std::string(static_cast<std::size_t>(i % 1500), '.') +
                     "\n");
    expected += pieces.back();
  }
  // expected was built before this insert, so the empty piece must add no bytes to the output.
  pieces.insert(pieces.begin() + 10, std::string());  // an empty piece is skipped

  bool written = false;
  std::size_t calls = 0;
  std::string error;
  std::thread writer([&] { written = write_gathered(fds[1], pieces, calls, error); });
  std::string out;
  char chunk[16384];
  while (out.size() < expected.size()) {
    // The writer is mostly blocked on the full pipe here.
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    // End of file or a read error ends the loop early; the comparison below then fails instead of
    // the test hanging.
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  // Joined before either end is closed, so the writer never sees its descriptor closed while it is
  // still writing.
  writer.join();
  ::close(fds[0]);
  ::close(fds[1]);
  ::sigaction(SIGUSR1, &saved, nullptr);

  EXPECT_TRUE(written) << error;
  EXPECT_EQ(out, expected);
  EXPECT_GE(calls, 3u);  // more pieces than one call takes
}

TEST(WriteGathered, WaitsForAFullNonBlockingDescriptorInsteadOfFailing) {
  // With SIGPIPE ignored, a write to a pipe with no reader fails with an error instead of ending
  // the process; the close after the loop relies on this.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  // The non-blocking fill stops at the first write that would block, leaving the pipe exactly
  // full; those bytes must come out before the pieces.
  std::string expected;
  while (::write(fds[1], "f", 1) == 1) expected += 'f';
  const std::vector<std::string> pieces{"after\n", "the fill\n"};
  for (const std::string& piece : pieces) expected += piece;

  bool written = false;
  std::size_t calls = 0;
  std::string error;
  std::thread writer([&] { written = write_gathered(fds[1], pieces, calls, error); });
  std::string out;
  char chunk[16384];
  // The deadline bounds the read loop so that a writer which never finishes cannot hang the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{fds[0], POLLIN, 0};
    // The 100 ms poll timeout lets the loop re-check the deadline while no data arrives.
    if (::poll(&readable, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n > 0) out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);  // a writer still waiting then fails instead of holding the test
  writer.join();
  ::close(fds[1]);
  EXPECT_TRUE(written) << error;
  EXPECT_EQ(out, expected);
}

TEST(WriteGathered, ReportsWhyItFailed) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  const std::vector<std::string> pieces{"a\n", "b\n"};
  std::size_t calls = 0;
  std::string error;
  // The read end is already closed, so the first write call fails; exactly one call is counted and
  // the error text carries the system error in "(os error N)" form.
  EXPECT_FALSE(write_gathered(fds[1], pieces, calls, error));
  EXPECT_NE(error.find("(os error "), std::string::npos) << error;
  EXPECT_EQ(calls, 1u);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tessary::platform
