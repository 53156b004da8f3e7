#include "mcp/src/output_queue.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/thread_count.hpp"

namespace tessary::mcp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 20s;

// A queue writing into a pipe that the test reads.
class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    auto started = OutputQueue::start(fds_[1]);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<OutputQueue>>(started));
    queue_ = std::move(std::get<std::unique_ptr<OutputQueue>>(started));
  }
  void TearDown() override {
    close_reader();  // a writer still blocked on the pipe fails and lets the queue end
    queue_.reset();
    if (fds_[1] >= 0) ::close(fds_[1]);
  }

  // Reads until `size` bytes have come; fewer when the pipe ends or nothing comes in time.
  std::string read_bytes(std::size_t size) {
    std::string out;
    const auto deadline = Clock::now() + kWait;
    while (out.size() < size && Clock::now() < deadline) {
      pollfd ready{fds_[0], POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(fds_[0], chunk, std::min(sizeof chunk, size - out.size()));
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Everything until the writing end is closed.
  std::string read_to_end() {
    ::close(fds_[1]);
    fds_[1] = -1;
    return read_bytes(std::string::npos);
  }
  void close_reader() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  // Posts a line larger than the pipe holds and waits until its write has begun: the writer
  // is then blocked in that write until the test reads. Returns the line.
  std::string block_writer() {
    std::string big(1 << 20, 'b');
    big.back() = '\n';
    EXPECT_TRUE(queue_->post(big));
    EXPECT_EQ(read_bytes(1), "b");
    return big;
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<OutputQueue> queue_;
};

TEST_F(Queue, KeepsThePostOrderOfManyPostingThreads) {
  constexpr int kThreads = 8, kLines = 500;
  std::mutex post_order;
  int next = 0;
  std::string expected;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kLines; ++i) {
        std::lock_guard lock(post_order);
        // Lengths vary, so that a line split across writes would show.
        const int n = next++;
        std::string line = std::to_string(n) + std::string(n % 97, '.') + "\n";
        expected += line;
        EXPECT_TRUE(queue_->post(std::move(line)));
      }
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(read_bytes(expected.size()), expected);
}

TEST_F(Queue, WritesWhatGatheredMeanwhileInOrderWithFewWrites) {
  const std::string big = block_writer();
  std::string expected = big.substr(1);
  constexpr int kLines = 1000;
  for (int i = 0; i < kLines; ++i) {
    std::string line = "{\"id\":" + std::to_string(i) + "}\n";
    expected += line;
    ASSERT_TRUE(queue_->post(std::move(line)));
  }
  EXPECT_EQ(read_bytes(expected.size()), expected);
  queue_->close();  // nothing is left queued; this waits for the last write call to end
  // The big line and then the gathered lines together; a write per line would make 1001.
  EXPECT_LE(queue_->write_calls(), 4u);
}

TEST_F(Queue, CloseDropsWhatIsQueuedAndWaitsForTheWriteInProgress) {
  const std::string big = block_writer();
  ASSERT_TRUE(queue_->post("queued\n"));
  std::atomic<bool> returned{false};
  auto closing = std::async(std::launch::async, [&] {
    queue_->close();
    returned = true;
  });
  // Posting is refused once the close has begun.
  const auto deadline = Clock::now() + kWait;
  while (queue_->post("probe\n") && Clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(returned) << "returned while its write was still blocked";
  EXPECT_EQ(read_bytes(big.size() - 1), big.substr(1));
  ASSERT_EQ(closing.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(read_to_end(), "");
}

TEST_F(Queue, ALineWhoseWriteFailsIsLostAndTheNextOnesAreWritten) {
  // The queue's descriptor refuses every write at first (a full device), then is the pipe again.
  const int pipe_end = ::dup(fds_[1]);
  ASSERT_GE(pipe_end, 0);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ASSERT_EQ(::dup2(full, fds_[1]), fds_[1]);
  ::close(full);
  ASSERT_TRUE(queue_->post("lost\n"));
  const auto deadline = Clock::now() + kWait;
  while (queue_->write_calls() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(queue_->write_calls(), 1u);
  ASSERT_EQ(::dup2(pipe_end, fds_[1]), fds_[1]);
  ::close(pipe_end);
  ASSERT_TRUE(queue_->post("kept\n"));
  EXPECT_EQ(read_bytes(5), "kept\n");
}

TEST_F(Queue, GoesOnWithoutBlockingWhenTheReaderIsGone) {
  close_reader();
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(queue_->post("{}\n"));
  auto closing = std::async(std::launch::async, [&] { queue_->close(); });
  EXPECT_EQ(closing.wait_for(kWait), std::future_status::ready);
}

TEST_F(Queue, HoldsNoThreadPerLineForAStalledReader) {
  const std::size_t threads = testing::thread_count();
  block_writer();
  for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(queue_->post("{\"jsonrpc\":\"2.0\"}\n"));
  EXPECT_EQ(testing::thread_count(), threads);
}

TEST_F(Queue, WritesALineNowAfterThoseQueuedBeforeIt) {
  ASSERT_TRUE(queue_->post("first\n"));
  std::string error;
  EXPECT_TRUE(queue_->write_now("second\n", error)) << error;
  ASSERT_TRUE(queue_->post("third\n"));
  EXPECT_EQ(read_bytes(19), "first\nsecond\nthird\n");
}

TEST_F(Queue, WritesALineOnTheCallingThreadWhenNothingElseIsWaiting) {
  ASSERT_TRUE(queue_->post_or_write("direct\n"));
  EXPECT_EQ(queue_->write_calls(), 1u);  // written before the call returned
  EXPECT_EQ(read_bytes(7), "direct\n");
}

TEST_F(Queue, QueuesALineBehindTheWriteInProgress) {
  const std::string big = block_writer();
  ASSERT_TRUE(queue_->post("queued\n"));
  ASSERT_TRUE(queue_->post_or_write("after\n"));
  EXPECT_EQ(read_bytes(big.size() - 1 + 13), big.substr(1) + "queued\nafter\n");
}

TEST_F(Queue, QueuesALineForAFullOutputInsteadOfWaiting) {
  // Filled without blocking; the queue's descriptor blocks again afterwards.
  const int flags = ::fcntl(fds_[1], F_GETFL);
  ASSERT_EQ(::fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK), 0);
  std::string filled;
  while (::write(fds_[1], "f", 1) == 1) filled += 'f';
  ASSERT_EQ(::fcntl(fds_[1], F_SETFL, flags), 0);
  auto posting = std::async(std::launch::async, [&] { return queue_->post_or_write("later\n"); });
  ASSERT_EQ(posting.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(posting.get());
  EXPECT_EQ(read_bytes(filled.size() + 6), filled + "later\n");
}

TEST_F(Queue, ReportsWhyALineWrittenNowFailed) {
  close_reader();
  std::string error;
  EXPECT_FALSE(queue_->write_now("line\n", error));
  EXPECT_NE(error.find("(os error "), std::string::npos) << error;
  queue_->close();
  EXPECT_FALSE(queue_->write_now("line\n", error));
  EXPECT_EQ(error, "the output is closed");
}

}  // namespace
}  // namespace tessary::mcp
