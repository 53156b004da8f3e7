// The platform layer against real files, FIFOs, devices and pipes.

#include "core/src/platform/platform.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "tests/support/cases.hpp"

namespace tessary::platform {
namespace {

using namespace std::chrono_literals;

// Far beyond what a call that returns at once needs, even under a sanitizer.
constexpr auto kBound = 12500ms;
// Lets the far end of a pipe find it empty, or full, before it is served.
constexpr auto kPause = 100ms;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessary-platform-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string dir_;
};

struct WholeFileCase {
  const char* name;
  const char* path;  // "@" stands for the temporary directory
  std::size_t unsized_cap;
  FileRead read;
};

void PrintTo(const WholeFileCase& row, std::ostream* os) {
  *os << row.name;
}

class WholeFile : public TempDir, public ::testing::WithParamInterface<WholeFileCase> {};

TEST_P(WholeFile, ReadsNoMoreThanItMayAndNeverWaits) {
  file("image.png", "png bytes");
  file("empty.png", "");
  ASSERT_EQ(::mkdir((dir_ + "/photos").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir_ + "/pipe.png").c_str(), 0600), 0);
  std::string path = GetParam().path;
  if (path.starts_with('@')) path.replace(0, 1, dir_);

  auto read =
      std::async(std::launch::async, [&] { return read_whole_file(path, GetParam().unsized_cap); });
  if (read.wait_for(kBound) != std::future_status::ready) {
    ADD_FAILURE() << "the read waited";
    // A writer releases an open held by the FIFO, so that the test can end.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_EQ(read.get(), GetParam().read);
}

const WholeFileCase kWholeFileCases[] = {
    {"RegularFile", "@/image.png", 64, "png bytes"},
    {"EmptyFileWithoutRoom", "@/empty.png", 0, ""},
    {"ReportedSizeIsNotCapped", "@/image.png", 2, "png bytes"},
    // The kernel reports no size for its settings files.
    {"UnsizedWithinCap", "/proc/sys/kernel/ostype", 64, "Linux\n"},
    {"UnsizedFillingTheCap", "/proc/sys/kernel/ostype", 6, "Linux\n"},
    {"UnsizedOverCap", "/proc/sys/kernel/ostype", 5, FileReadFailure::OverCap},
    {"UnsizedAndEndless", "/proc/self/pagemap", 1 << 20, FileReadFailure::OverCap},
    {"FifoWithoutWriter", "@/pipe.png", 64, FileReadFailure::NotRegular},
    {"Directory", "@/photos", 64, FileReadFailure::NotRegular},
    {"Device", "/dev/null", 64, FileReadFailure::NotRegular},
    {"Missing", "@/none.png", 64, FileReadFailure::OpenFailed},
};
INSTANTIATE_TEST_SUITE_P(Cases, WholeFile, ::testing::ValuesIn(kWholeFileCases),
                         tessary::testing::case_name<WholeFileCase>);

struct ReportedSizeCase {
  const char* name;
  std::uint64_t reported;  // for a file of ten bytes
  FileRead read;
};

void PrintTo(const ReportedSizeCase& row, std::ostream* os) {
  *os << row.name;
}

class ReportedSize : public TempDir, public ::testing::WithParamInterface<ReportedSizeCase> {};

// A file that changed after its size was taken: grown, it is refused; shrunk, it is what is left.
TEST_P(ReportedSize, BoundsTheRead) {
  const std::string path = file("changing.png", "0123456789");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_to_end(fd, GetParam().reported, 0), GetParam().read);
  ::close(fd);
}

const ReportedSizeCase kReportedSizeCases[] = {
    {"AsReported", 10, "0123456789"},
    {"ShrunkSinceReported", 16, "0123456789"},
    {"GrownSinceReported", 4, FileReadFailure::LongerThanReported},
};
INSTANTIATE_TEST_SUITE_P(Cases, ReportedSize, ::testing::ValuesIn(kReportedSizeCases),
                         tessary::testing::case_name<ReportedSizeCase>);

// A pipe of one page whose end under test is in non-blocking mode, as a host may hand it over.
class NonBlockingPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ignore_broken_pipe_signal();
    ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    ASSERT_GE(::fcntl(fds_[0], F_SETPIPE_SZ, 4096), 0);
  }
  void TearDown() override {
    if (peer_.joinable()) peer_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Our end of the pipe, made non-blocking; `writing` picks the writing end.
  int ours(bool writing) {
    const int fd = fds_[writing ? 1 : 0];
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }
  int& theirs(bool writing) { return fds_[writing ? 0 : 1]; }
  // Fills the pipe until a write would have to wait; the bytes it took.
  std::size_t fill(int fd) {
    const std::string chunk(512, 'f');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(fd, chunk.data(), chunk.size())) > 0;) filled += n;
    return filled;
  }
  // After a pause, the far end does `act` on its descriptor.
  template <class Act>
  void later(Act act) {
    peer_ = std::thread([this, act] {
      std::this_thread::sleep_for(kPause);
      act();
    });
  }
  static void close_fd(int& fd) {
    ::close(fd);
    fd = -1;
  }

  int fds_[2] = {-1, -1};
  std::thread peer_;
};

TEST_F(NonBlockingPipe, ReadWaitsForData) {
  const int fd = ours(false);
  later([this] { (void)!::write(theirs(false), "ping", 4); });
  char buffer[16];
  ASSERT_EQ(read_some(fd, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
}

TEST_F(NonBlockingPipe, ReadSeesTheWriterLeave) {
  const int fd = ours(false);
  later([this] { close_fd(theirs(false)); });
  char buffer[16];
  EXPECT_EQ(read_some(fd, buffer, sizeof buffer), 0);
}

TEST_F(NonBlockingPipe, WriteWaitsForRoom) {
  int& fd = fds_[1];
  ours(true);
  const std::size_t filled = fill(fd);
  std::size_t received = 0;
  later([this, &received] {
    char chunk[4096];
    for (ssize_t n; (n = ::read(theirs(true), chunk, sizeof chunk)) > 0;) received += n;
  });
  EXPECT_TRUE(write_all(fd, std::string(3 * 4096, 'w')));
  close_fd(fd);
  peer_.join();
  EXPECT_EQ(received, filled + 3 * 4096);
}

TEST_F(NonBlockingPipe, WriteFailsWhenTheReaderLeaves) {
  const int fd = ours(true);
  fill(fd);
  later([this] { close_fd(theirs(true)); });
  EXPECT_FALSE(write_all(fd, "more"));
}

}  // namespace
}  // namespace tessary::platform
