#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mcp/src/output_writer.hpp"
#include "mcp/src/task_pool.hpp"

namespace tessary::mcp {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<TaskPool> make_pool(std::size_t workers) {
  auto pool = TaskPool::create(workers);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<TaskPool>>(pool));
  return std::move(std::get<std::unique_ptr<TaskPool>>(pool));
}

TEST(TaskPool, RunsMoreBlockedJobsThanWorkersAtOnce) {
  auto pool = make_pool(2);
  constexpr int kJobs = 64;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int released = 0;
  for (int i = 0; i < kJobs; ++i) {
    pool->submit([&] {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      // Every job holds its worker until all have started: only a growing pool gets there.
      changed.wait_for(lock, 10s, [&] { return started == kJobs; });
      ++released;
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return released == kJobs; }));
  EXPECT_EQ(started, kJobs);
}

TEST(TaskPool, ReusesIdleWorkers) {
  auto pool = make_pool(1);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> done{false};
    pool->submit([&] {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      done = true;
    });
    for (int spin = 0; spin < 10000 && !done; ++spin) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(done);
    // The worker is idle again only once it waits; give it the moment to get there.
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_LT(threads.size(), 10u);  // a thread per job would give 20
}

class Writer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  void TearDown() override {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  std::string drain() {
    ::close(fds_[1]);
    fds_[1] = -1;
    std::string out;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fds_[0], chunk, sizeof chunk)) > 0;) {
      out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(Writer, NeverInterleavesLines) {
  OutputWriter writer(fds_[1]);
  std::string all;
  std::thread reader([&] {
    char chunk[65536];
    for (ssize_t n; (n = ::read(fds_[0], chunk, sizeof chunk)) > 0;) {
      all.append(chunk, static_cast<std::size_t>(n));
    }
  });
  std::vector<std::thread> writers;
  constexpr int kThreads = 8, kLines = 50;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // Lines longer than a pipe's atomic write size.
      const std::string line(20000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) EXPECT_TRUE(writer.write_line(line + "\n"));
    });
  }
  for (auto& w : writers) w.join();
  ::close(fds_[1]);
  fds_[1] = -1;
  reader.join();
  std::size_t lines = 0;
  for (std::size_t start = 0; start < all.size(); ++lines) {
    const std::size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    ASSERT_EQ(end - start, 20000u);
    EXPECT_EQ(all.find_first_not_of(all[start], start), end);
    start = end + 1;
  }
  EXPECT_EQ(lines, std::size_t{kThreads * kLines});
}

TEST_F(Writer, WritesNothingOnceClosed) {
  OutputWriter writer(fds_[1]);
  EXPECT_TRUE(writer.write_line("a\n"));
  writer.close();
  std::string error;
  EXPECT_FALSE(writer.write_line("b\n", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(drain(), "a\n");
}

TEST_F(Writer, ReportsFailedWrite) {
  ::close(fds_[0]);
  fds_[0] = -1;
  std::signal(SIGPIPE, SIG_IGN);
  OutputWriter writer(fds_[1]);
  std::string error;
  EXPECT_FALSE(writer.write_line("a\n", &error));
  EXPECT_NE(error.find("os error"), std::string::npos) << error;
  // A failure does not stop later writers.
  EXPECT_FALSE(writer.write_line("b\n"));
}

}  // namespace
}  // namespace tessary::mcp
