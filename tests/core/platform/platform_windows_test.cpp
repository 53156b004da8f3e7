// The Windows platform layer against real files, devices, pipes, handles and sockets.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/src/base/utf8.hpp"
#include "core/src/platform/platform.hpp"
#include "core/src/platform/platform_events.hpp"
#include "core/src/platform/platform_write.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/sockets.hpp"

namespace tessary::platform {
namespace {

namespace fs = std::filesystem;

// Copying into a u8string makes filesystem::path take the bytes as UTF-8 rather than in the narrow
// code page a std::string would be read with.
fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// u8string converts the path's native wide form to UTF-8; it is copied into a std::string because
// the functions under test take char paths.
std::string utf8_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A fresh folder under the system's temporary folder (a C:\ path), removed afterwards.
class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in this buffer in place, so the pattern has to be a mutable
    // string.
    std::string pattern = utf8_text(fs::temp_directory_path() / "tessary-files-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Going back through utf8_path keeps a non-ASCII temporary folder name intact.
    dir_ = utf8_path(pattern);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Writes `bytes` into the file `name` (UTF-8) of the folder; its path in UTF-8.
  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / utf8_path(name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is returned and read.
    std::ofstream(path, std::ios::binary) << bytes;
    return utf8_text(path);
  }

  fs::path dir_;
};

struct FileCase {
  const char* name;
  const char* path;  // "@" stands for the test's folder, with Windows separators
  // Holds either the file content the read must return or the failure it must report.
  std::variant<std::string, FileReadFailure> expected;
};

class ReadWholeFile : public WindowsFiles, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ReadWholeFile, ReadsRegularFilesOnly) {
  (void)file("cat.png", "meow");
  (void)file("caf\xC3\xA9 \xE2\x98\x95.png", "coffee");
  (void)file("empty.png", "");
  fs::create_directory(dir_ / "photos");
  std::string path = GetParam().path;
  // Only the leading "@" is replaced; each row's own separator after it is kept, so both slash
  // styles are exercised.
  if (path.starts_with("@")) path = utf8_text(dir_) + path.substr(1);
  // The cap of 64 is above every file's content here, so no row depends on it.
  const FileRead read = read_whole_file(path, 64);
  EXPECT_EQ(read, GetParam().expected);
  // is_regular_file must be true exactly for the rows whose read yields content.
  EXPECT_EQ(is_regular_file(path), std::holds_alternative<std::string>(GetParam().expected));
}

// The NotUtf8 row's name is not valid UTF-8 and is expected to fail at open. NUL opens from any
// folder and by its device path, but it is a device, so it is NotRegular rather than OpenFailed.
const FileCase kFileCases[] = {
    {"Regular", "@\\cat.png", "meow"},
    {"ForwardSlashes", "@/cat.png", "meow"},
    {"NonAsciiName", "@\\caf\xC3\xA9 \xE2\x98\x95.png", "coffee"},
    {"Empty", "@\\empty.png", ""},
    {"Missing", "@\\gone.png", FileReadFailure::OpenFailed},
    {"NotUtf8", "@\\caf\xE9.png", FileReadFailure::OpenFailed},
    // A directory opens only with backup semantics, which the reads never ask for.
    {"Directory", "@\\photos", FileReadFailure::OpenFailed},
    {"NullDevice", "NUL", FileReadFailure::NotRegular},
    {"NullDeviceInAFolder", "@\\NUL", FileReadFailure::NotRegular},
    {"NullDeviceByItsPath", "\\\\.\\NUL", FileReadFailure::NotRegular},
};

INSTANTIATE_TEST_SUITE_P(Paths, ReadWholeFile, ::testing::ValuesIn(kFileCases),
                         testing::case_name<FileCase>);

// Either failure is accepted because whether these devices open at all depends on the machine.
TEST_F(WindowsFiles, ConsoleAndSerialDevicesAreNeverRead) {
  // Without a console or a serial port they do not open at all; with one, they are no file.
  for (const char* device : {"CON", "CONIN$", "COM1", "AUX"}) {
    const FileRead read = read_whole_file(device, 64);
    ASSERT_TRUE(std::holds_alternative<FileReadFailure>(read)) << device;
    const FileReadFailure failure = std::get<FileReadFailure>(read);
    EXPECT_TRUE(failure == FileReadFailure::NotRegular || failure == FileReadFailure::OpenFailed)
        << device << ": " << failure;
    EXPECT_FALSE(is_regular_file(device)) << device;
  }
}

TEST_F(WindowsFiles, ANamedPipeIsRefusedWithoutWaitingForItsServer) {
  // The process id in the name keeps parallel test processes from sharing a pipe.
  const std::wstring name =
      L"\\\\.\\pipe\\tessary-test-" + std::to_wstring(::GetCurrentProcessId());
  // Two instances, as the two opens below each take one; the server never writes.
  const HANDLE pipes[] = {::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 2,
                                             4096, 4096, 0, nullptr),
                          ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 2,
                                             4096, 4096, 0, nullptr)};
  ASSERT_NE(pipes[0], INVALID_HANDLE_VALUE);
  ASSERT_NE(pipes[1], INVALID_HANDLE_VALUE);
  // The name is pure ASCII, so copying it element by element gives the same text in bytes.
  const std::string path(name.begin(), name.end());
  // The read must return NotRegular at once, even though the server never connects or writes.
  EXPECT_EQ(read_whole_file(path, 64), FileRead(FileReadFailure::NotRegular));
  EXPECT_FALSE(is_regular_file(path));
  EXPECT_EQ(read_whole_file(path + "-none", 64), FileRead(FileReadFailure::OpenFailed));
  for (const HANDLE pipe : pipes) ::CloseHandle(pipe);
}

TEST_F(WindowsFiles, ReadsUpToTheReportedSize) {
  const std::string path = file("big.png", std::string(200000, 'b'));
  // The content is far larger than the cap of 64, yet the whole file comes back: for a regular
  // file the reported size, not the cap, bounds the read.
  EXPECT_EQ(read_whole_file(path, 64), FileRead(std::string(200000, 'b')));
}

// The C runtime's descriptors of an anonymous pipe: {read end, write end}.
struct Pipe {
  // _O_BINARY turns off newline translation so bytes pass through unchanged; the buffer is 65536
  // bytes.
  Pipe() { EXPECT_EQ(::_pipe(ends, 65536, _O_BINARY), 0); }
  ~Pipe() {
    // Only ends still open are closed, since close() marks a closed end with -1.
    for (const int fd : ends) {
      if (fd >= 0) ::_close(fd);
    }
  }
  void close(int end) {
    ::_close(ends[end]);
    ends[end] = -1;
  }
  int ends[2] = {-1, -1};
};

TEST(WindowsStreams, ABrokenPipeIsTheEndOfInput) {
  Pipe pipe;
  ASSERT_TRUE(write_all(pipe.ends[1], "last"));
  pipe.close(1);
  char buffer[16];
  // Data written before the writer closed is still delivered in full.
  ASSERT_EQ(read_some(pipe.ends[0], buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "last");
  // Once the pipe is broken, read_some reports end of input, and keeps doing so on the next call.
  EXPECT_EQ(read_some(pipe.ends[0], buffer, sizeof buffer), 0);
  EXPECT_EQ(read_some(pipe.ends[0], buffer, sizeof buffer), 0);
}

TEST(WindowsStreams, AWriteToAPipeWithoutReaderFailsAndTheProcessGoesOn) {
  Pipe pipe;
  pipe.close(0);
  std::string error;
  EXPECT_FALSE(write_all(pipe.ends[1], "answer\n", error));
  // ERROR_NO_DATA on Windows, ERROR_PIPE_NOT_CONNECTED under wine.
  EXPECT_TRUE(error.ends_with(" (os error 232)") || error.ends_with(" (os error 233)")) << error;
  std::size_t calls = 0;
  const std::vector<std::string> lines = {"a\n", "b\n"};
  EXPECT_FALSE(write_gathered(pipe.ends[1], lines, calls, error));
  // write_gathered gives up after the first failed system call rather than trying the second line.
  EXPECT_EQ(calls, 1u);
}

TEST(WindowsStreams, GathersSmallPiecesAndWritesLargeOnesWhole) {
  Pipe pipe;
  std::vector<std::string> pieces;
  std::string expected;
  // The 300 lines are about 31,000 bytes in all (102 to 104 bytes each), small enough to be joined
  // into one buffer.
  for (int i = 0; i < 300; ++i) pieces.push_back(std::to_string(i) + std::string(100, '.') + "\n");
  pieces.push_back(std::string(100000, 'L'));
  // The empty piece adds nothing to the output and must not cost a call of its own.
  pieces.push_back("");
  pieces.push_back("end\n");
  for (const std::string& piece : pieces) expected += piece;
  std::string received;
  // The reader drains the pipe concurrently because the data far exceeds the 65536-byte pipe
  // buffer, so the writes would otherwise block forever.
  std::thread reader([&] {
    char chunk[65536];
    for (long n; (n = read_some(pipe.ends[0], chunk, sizeof chunk)) > 0;) received.append(chunk, n);
  });
  std::size_t calls = 0;
  std::string error;
  EXPECT_TRUE(write_gathered(pipe.ends[1], pieces, calls, error)) << error;
  pipe.close(1);
  reader.join();
  EXPECT_EQ(received, expected);
  // The 300 small lines in one buffer, then the large piece, then the last line.
  EXPECT_EQ(calls, 3u);
}

// Runs `check` with the C runtime descriptor `fd` (and its standard handle) replaced by
// `replacement`, a handle or null for none, and puts the real one back before any failure is
// reported: GoogleTest writes its reports to standard output.
template <class Check>
void with_standard_descriptor(int fd, HANDLE replacement, Check check) {
  // Indexed by descriptor, which relies on descriptors 0, 1 and 2 being input, output and error in
  // that order.
  constexpr DWORD kIds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  // The duplicate keeps the real stream alive so it can be put back with _dup2 afterwards.
  const int saved = ::_dup(fd);
  ASSERT_GE(saved, 0);
  const HANDLE saved_handle = ::GetStdHandle(kIds[fd]);
  ::_close(fd);
  if (replacement != nullptr) {
    const int opened = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(replacement), _O_BINARY);
    if (opened != fd) {
      ::_dup2(opened, fd);
      ::_close(opened);
    }
  }
  ::SetStdHandle(kIds[fd], replacement);
  // The function under test runs only after both the descriptor and the standard handle have been
  // replaced.
  open_closed_standard_streams();
  // Both handles are captured before restoring so they can be checked once output works again.
  const HANDLE now = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  const HANDLE standard = ::GetStdHandle(kIds[fd]);
  // The check's result is only stored here; its expectations run in report after the real stream
  // is back.
  const auto outcome = check();
  ::_dup2(saved, fd);
  ::_close(saved);
  ::SetStdHandle(kIds[fd], saved_handle);
  EXPECT_NE(now, INVALID_HANDLE_VALUE);
  // Afterwards the descriptor must hold a valid handle, and the standard handle must be that same
  // handle.
  EXPECT_EQ(standard, now);
  check.report(outcome);
}

TEST(ReservedStandardStreams, AMissingInputReadsAsEnded) {
  struct {
    long operator()() const {
      char byte = 0;
      // With no input handle at all, a one-byte read must report end of input (0) rather than an
      // error.
      return read_some(kStdinFd, &byte, 1);
    }
    void report(long n) const { EXPECT_EQ(n, 0); }
  } check;
  with_standard_descriptor(kStdinFd, nullptr, check);
}

TEST(ReservedStandardStreams, AMissingOutputRefusesEveryWrite) {
  struct {
    std::pair<bool, std::string> operator()() const {
      std::string error;
      const bool written = write_all(kStdoutFd, "{}\n", error);
      return {written, error};
    }
    void report(const std::pair<bool, std::string>& outcome) const {
      EXPECT_FALSE(outcome.first);
      // The write must fail with an error ending in " (os error 5)".
      EXPECT_TRUE(outcome.second.ends_with(" (os error 5)")) << outcome.second;
    }
  } check;
  with_standard_descriptor(kStdoutFd, nullptr, check);
}

TEST(ReservedStandardStreams, ADirectoryHandleForErrorsIsReplacedAndWritesAreDropped) {
  // What wine hands over for a descriptor that the Linux parent closed.
  const HANDLE directory =
      ::CreateFileW(L".", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(directory, INVALID_HANDLE_VALUE);
  struct {
    std::pair<bool, DWORD> operator()() const {
      const HANDLE now = reinterpret_cast<HANDLE>(::_get_osfhandle(kStderrFd));
      return {write_all(kStderrFd, "dropped\n"), ::GetFileType(now)};
    }
    void report(const std::pair<bool, DWORD>& outcome) const {
      EXPECT_TRUE(outcome.first);
      // The directory handle has been swapped for a character device, so the write reports success
      // while its bytes go nowhere.
      EXPECT_EQ(outcome.second, static_cast<DWORD>(FILE_TYPE_CHAR));  // NUL
    }
  } check;
  with_standard_descriptor(kStderrFd, directory, check);
}

TEST(ReservedStandardStreams, AFileOpenedForWritingAloneIsKept) {
  // As a shell's "2>file" hands it over: no right to query the file's attributes.
  const std::wstring path = fs::temp_directory_path().wstring() + L"\\tessary-stderr-" +
                            std::to_wstring(::GetCurrentProcessId());
  // Only write and append rights are requested, so the handle cannot be used to query the file's
  // attributes.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_DATA | FILE_APPEND_DATA,
                                    FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  struct {
    bool operator()() const { return write_all(kStderrFd, "kept\n"); }
    void report(bool written) const { EXPECT_TRUE(written); }
  } check;
  with_standard_descriptor(kStderrFd, file, check);
  // The file is read only after with_standard_descriptor returns: restoring stderr with _dup2
  // closes the descriptor that held the file's handle.
  std::ifstream in(fs::path(path), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
  in.close();
  fs::remove(fs::path(path));
}

TEST(WindowsRandom, FillsFromTheSystem) {
  unsigned char a[64] = {};
  unsigned char b[64] = {};
  ASSERT_TRUE(secure_random(a, sizeof a));
  ASSERT_TRUE(secure_random(b, sizeof b));
  // Two separate 64-byte fills are expected to differ; a match would mean the source repeats
  // itself.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a),
            std::string(reinterpret_cast<char*>(b), sizeof b));
  // A zero-length request must succeed without writing anything.
  EXPECT_TRUE(secure_random(a, 0));
}

struct EnvironmentCase {
  const char* name;
  const wchar_t* value;  // as the system holds it
  const char* expected;  // as get_env gives it
  // Whether the expected bytes are valid UTF-8.
  bool unicode;
};

class WindowsEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(WindowsEnvironment, GivesTheValueInUtf8) {
  // The value is set through the wide API, so get_env has to convert from UTF-16 itself.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TESSARY_TEST_VALUE", GetParam().value));
  const std::optional<std::string> value = get_env("TESSARY_TEST_VALUE");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, GetParam().expected);
  EXPECT_EQ(is_valid_utf8(*value), GetParam().unicode);
}

// Lone and reversed surrogates are not rejected; each unit is encoded on its own as three bytes,
// so get_env returns text that is_valid_utf8 refuses. Long checks a 140-character value.
const EnvironmentCase kEnvironmentCases[] = {
    {"Ascii", L"https://x.test/api", "https://x.test/api", true},
    {"Empty", L"", "", true},
    {"NonAscii", L"caf\u00e9 \u2615", "caf\xC3\xA9 \xE2\x98\x95", true},
    {"SurrogatePair", L"\U0001F600", "\xF0\x9F\x98\x80", true},
    {"LoneHighSurrogate", L"a\xD800z", "a\xED\xA0\x80z", false},
    {"LoneLowSurrogate", L"\xDC00", "\xED\xB0\x80", false},
    {"HighSurrogateAtTheEnd", L"tok\xDBFF", "tok\xED\xAF\xBF", false},
    {"ReversedPair", L"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD", false},
    {"Long",
     L"0123456789012345678901234567890123456789012345678901234567890123456789"
     L"0123456789012345678901234567890123456789012345678901234567890123456789",
     "0123456789012345678901234567890123456789012345678901234567890123456789"
     "0123456789012345678901234567890123456789012345678901234567890123456789",
     true},
};

INSTANTIATE_TEST_SUITE_P(Values, WindowsEnvironment, ::testing::ValuesIn(kEnvironmentCases),
                         testing::case_name<EnvironmentCase>);

TEST(WindowsEnvironmentRemoval, ClearsTheSystemBlockAndTheRuntimeCopy) {
  ::setenv("TESSARY_TEST_GONE", "x", 1);
  ASSERT_TRUE(get_env("TESSARY_TEST_GONE"));
  remove_env("TESSARY_TEST_GONE");
  EXPECT_FALSE(get_env("TESSARY_TEST_GONE"));
  char value[8];
  // What the static libcurl reads, and what getenv reads.
  EXPECT_EQ(::GetEnvironmentVariableA("TESSARY_TEST_GONE", value, sizeof value), 0u);
  EXPECT_EQ(std::getenv("TESSARY_TEST_GONE"), nullptr);
  EXPECT_FALSE(get_env("TESSARY_TEST_NEVER_SET"));
  // A name that is not valid UTF-8 yields no value.
  EXPECT_FALSE(get_env("TESSARY_TEST_\xFF"));
}

TEST(WindowsErrors, DescribeTheCodeInTheSystemsWords) {
  for (const int code : {int{ERROR_FILE_NOT_FOUND}, int{ERROR_ACCESS_DENIED}, int{ERROR_NO_DATA},
                         int{WSAECONNRESET}}) {
    // Each text is the system's description followed by " (os error N)". The description must be
    // non-empty, contain no line breaks and be valid UTF-8.
    const std::string text = os_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_TRUE(text.ends_with(suffix)) << text;
    const std::string description = text.substr(0, text.size() - suffix.size());
    EXPECT_FALSE(description.empty()) << code;
    EXPECT_EQ(description.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_TRUE(is_valid_utf8(description)) << text;
  }
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  // last_os_error must describe the code that SetLastError just stored.
  EXPECT_EQ(last_os_error(), os_error_text(ERROR_FILE_NOT_FOUND));
}

// A poller over sockets of 127.0.0.1, made on the test's thread.
class WindowsPoller : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Poller::create();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Poller>>(made))
        << std::get<std::string>(made);
    // Poller::create returns either the poller or an error text, which the assertion prints on
    // failure.
    poller_ = std::move(std::get<std::unique_ptr<Poller>>(made));
  }
  void TearDown() override {
    // Every socket made through pair() is closed here, whatever the test did with it.
    for (const Socket socket : sockets_) testing::close_socket(socket);
  }
  std::pair<Socket, Socket> pair() {
    const auto ends = testing::connected_pair();
    sockets_.push_back(ends.first);
    sockets_.push_back(ends.second);
    return ends;
  }
  std::vector<Readiness> wait(int timeout_ms) {
    std::vector<Readiness> ready;
    poller_->wait(timeout_ms, ready);
    return ready;
  }

  std::unique_ptr<Poller> poller_;
  std::vector<Socket> sockets_;
};

// Unread data is reported on two successive waits, so readiness is level-triggered. change()
// replaces both the interest and the token (7 becomes 8). After forget, the socket is neither
// reported nor changeable.
TEST_F(WindowsPoller, ReportsReadableAndWritableLevelTriggered) {
  const auto [a, b] = pair();
  ASSERT_TRUE(poller_->watch(a, Interest::Read, 7));
  EXPECT_TRUE(wait(0).empty());
  ASSERT_TRUE(testing::send_all(b, "x"));
  for (int turn = 0; turn < 2; ++turn) {  // still readable until read
    const auto ready = wait(10000);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].token, 7u);
    EXPECT_TRUE(ready[0].readable);
    EXPECT_FALSE(ready[0].writable);
    EXPECT_FALSE(ready[0].failed);
  }
  ASSERT_TRUE(poller_->change(a, Interest::ReadWrite, 8));
  const auto both = wait(10000);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].token, 8u);
  EXPECT_TRUE(both[0].readable && both[0].writable);
  poller_->forget(a);
  EXPECT_TRUE(wait(0).empty());
  EXPECT_FALSE(poller_->change(a, Interest::Read, 9));
}

TEST_F(WindowsPoller, APeersCloseReadsAsReadable) {
  auto [a, b] = pair();
  ASSERT_TRUE(poller_->watch(a, Interest::Read, 1));
  ::shutdown(b, SD_SEND);
  const auto ready = wait(10000);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_TRUE(ready[0].readable);
}

TEST_F(WindowsPoller, AConnectionRefusedIsAFailure) {
  int port = 0;
  // The port was just released by a closed listener, so the connect below is refused.
  testing::close_socket(testing::listen_locally(port));  // nothing listens there any more
  const Socket socket = testing::open_socket(SOCK_STREAM);
  sockets_.push_back(socket);
  ASSERT_TRUE(testing::set_non_blocking(socket));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  ASSERT_NE(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A non-blocking connect cannot finish at once; its outcome arrives later as readiness on the
  // socket.
  ASSERT_EQ(::WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(poller_->watch(socket, Interest::Write, 3));
  const auto ready = wait(10000);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].token, 3u);
  // A refused connection is reported as failed, not as writable.
  EXPECT_TRUE(ready[0].failed);
  EXPECT_FALSE(ready[0].writable);
}

TEST_F(WindowsPoller, WakesFromAnotherThreadAndRefusesWhatIsNoSocket) {
  std::thread waker([this] { poller_->wake(); });
  // A timeout of -1 waits with no limit, so only the wake from the other thread can end this call.
  EXPECT_TRUE(wait(-1).empty());  // returns only through the wake-up
  waker.join();
  EXPECT_TRUE(wait(0).empty());  // the wake-up was taken
  EXPECT_FALSE(poller_->watch(INVALID_SOCKET, Interest::Read, 1));
  // A process handle is not a socket, so watching it must fail, just as watching INVALID_SOCKET
  // does.
  EXPECT_FALSE(poller_->watch(reinterpret_cast<Socket>(::GetCurrentProcess()), Interest::Read, 1));
}

TEST_F(WindowsPoller, ASocketClosedWhileWatchedLeavesTheSet) {
  const auto [a, b] = pair();
  const Socket closed = testing::connected_pair().first;
  ASSERT_TRUE(poller_->watch(closed, Interest::Read, 1));
  ASSERT_TRUE(poller_->watch(a, Interest::Read, 2));
  testing::close_socket(closed);
  (void)wait(0);  // the closed socket fails the system call and leaves
  ASSERT_TRUE(testing::send_all(b, "x"));
  const auto ready = wait(10000);
  ASSERT_EQ(ready.size(), 1u);
  // Only a's token (2) comes back, so the closed socket no longer disturbs the wait.
  EXPECT_EQ(ready[0].token, 2u);
}

TEST_F(WindowsPoller, WatchesThousandsOfSockets) {
  constexpr int kPairs = 1500;  // 3,000 sockets in the sets, beyond FD_SETSIZE
  std::vector<std::pair<Socket, Socket>> pairs;
  for (int i = 0; i < kPairs; ++i) {
    pairs.push_back(pair());
    // First ends get odd tokens and second ends get even ones. Data is sent on second ends, so the
    // expected tokens are 1, 2*777+1 = 1555 and 2*1499+1 = 2999.
    ASSERT_TRUE(poller_->watch(pairs.back().first, Interest::Read, 2 * i + 1));
    ASSERT_TRUE(poller_->watch(pairs.back().second, Interest::Read, 2 * i + 2));
  }
  EXPECT_TRUE(wait(0).empty());
  for (const int i : {0, 777, kPairs - 1}) ASSERT_TRUE(testing::send_all(pairs[i].second, "x"));
  std::vector<std::uint64_t> tokens;
  // Waiting is repeated, up to 100 times, until one wait reports all three, since the three sends
  // may arrive at different moments.
  for (int turn = 0; turn < 100 && tokens.size() < 3; ++turn) {
    tokens.clear();
    for (const Readiness& ready : wait(10000)) tokens.push_back(ready.token);
  }
  std::sort(tokens.begin(), tokens.end());
  EXPECT_EQ(tokens, (std::vector<std::uint64_t>{1, 2 * 777 + 1, 2 * (kPairs - 1) + 1}));
}

}  // namespace
}  // namespace tessary::platform
