#include "core/src/platform/platform.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace tessary::platform {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void remove_env(const char* name) {
  ::unsetenv(name);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileRead read_to_end(int fd, std::uint64_t reported_size, std::size_t unsized_cap) {
  const bool sized = reported_size > 0;
  const std::uint64_t limit = sized ? reported_size : unsized_cap;
  std::string bytes;
  char chunk[65536];
  try {
    if (sized) bytes.reserve(static_cast<std::size_t>(limit));
    for (;;) {
      // With no room left a read still asks for a chunk (some kernel files refuse odd lengths):
      // anything it yields means the file is not what it reported.
      const std::uint64_t room = limit - bytes.size();
      const ssize_t n =
          ::read(fd, chunk, room == 0 ? sizeof chunk : std::min<std::uint64_t>(room, sizeof chunk));
      if (n == 0) return bytes;
      if (n < 0) {
        if (errno == EINTR) continue;
        return FileReadFailure::ReadFailed;
      }
      if (room == 0) return sized ? FileReadFailure::LongerThanReported : FileReadFailure::OverCap;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
  } catch (const std::exception&) {  // bad_alloc, or a length the string cannot hold
    return FileReadFailure::OutOfMemory;
  }
}

FileRead read_whole_file(const std::string& path, std::size_t unsized_cap) {
  // Without O_NONBLOCK a FIFO put in the file's place would hold the open until a writer came;
  // the checks below then look at what was opened, not at the path again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return FileReadFailure::OpenFailed;
  FileRead read = FileReadFailure::NotRegular;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    read = FileReadFailure::ReadFailed;
  } else if (S_ISREG(st.st_mode)) {
    // Blocking again: a network file system may take the flag at its word.
    const int flags = ::fcntl(fd, F_GETFL);
    read = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0
               ? read_to_end(fd, static_cast<std::uint64_t>(st.st_size), unsized_cap)
               : FileReadFailure::ReadFailed;
  }
  ::close(fd);
  return read;
}

namespace {

NameLookupFailure lookup_failure(int code) {
  switch (code) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return NameLookupFailure::NoSuchName;
    case EAI_AGAIN:
      return NameLookupFailure::NoAnswer;
    case EAI_MEMORY:
      return NameLookupFailure::OutOfMemory;
    default:
      return NameLookupFailure::Failed;
  }
}

// The numeric text of one address, or empty when it is of no use to a stream connection made by
// address text alone: another family, or an IPv6 address bound to an interface (its zone would
// be lost).
std::string address_text(const addrinfo& entry) {
  char text[INET6_ADDRSTRLEN] = {};
  if (entry.ai_family == AF_INET && entry.ai_addrlen >= sizeof(sockaddr_in)) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry.ai_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) return text;
  } else if (entry.ai_family == AF_INET6 && entry.ai_addrlen >= sizeof(sockaddr_in6)) {
    const auto* address = reinterpret_cast<const sockaddr_in6*>(entry.ai_addr);
    if (address->sin6_scope_id == 0 &&
        ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) != nullptr) {
      return text;
    }
  }
  return {};
}

}  // namespace

NameLookup look_up_name(const std::string& name, bool with_ipv6) {
  // The hints libcurl's own threaded resolver gives.
  addrinfo hints{};
  hints.ai_family = with_ipv6 ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (code != 0) return lookup_failure(code);
  NameLookup lookup = NameLookupFailure::NoSuchName;
  try {
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_addr == nullptr) continue;
      std::string text = address_text(*entry);
      if (!text.empty()) addresses.push_back(std::move(text));
    }
    if (!addresses.empty()) lookup = std::move(addresses);
  } catch (const std::bad_alloc&) {
    lookup = NameLookupFailure::OutOfMemory;
  }
  ::freeaddrinfo(found);
  return lookup;
}

bool ipv6_available() {
  // libcurl's own test of the same question.
  const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool secure_random(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void open_closed_standard_streams() {
  for (int fd = kStdinFd; fd <= kStderrFd; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Input reads as ended, output refuses every write (the handshake must fail when its answer
    // cannot go out), and error text is dropped. The lowest free number is `fd` itself, as
    // every lower one is open by now.
    const int opened = ::open("/dev/null", fd == kStderrFd ? O_WRONLY : O_RDONLY);
    if (opened < 0) return;
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

namespace {

// Waits until `fd` is ready for `events` (or has failed: the next call then says how).
bool wait_until_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  for (;;) {
    if (::poll(&ready, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool must_wait() {
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

long read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (must_wait() && wait_until_ready(fd, POLLIN)) continue;
    if (errno != EINTR) return -1;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (must_wait() && wait_until_ready(fd, POLLOUT)) continue;
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all(int fd, std::string_view data, std::string& error) {
  if (write_all(fd, data)) return true;
  error = last_os_error();
  return false;
}

bool can_write_now(int fd, std::size_t size) {
  if (size > kAtomicWriteBytes) return false;
  pollfd ready{fd, POLLOUT, 0};
  return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0 &&
         (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

void write_stderr(std::string_view text) {
  (void)write_all(kStderrFd, text);
}

std::string os_error_text(int error_number) {
  char buffer[256] = {};
  // The GNU variant may return a static string instead of filling the buffer.
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::string last_os_error() {
  return os_error_text(errno);
}

void ignore_broken_pipe_signal() {
  std::signal(SIGPIPE, SIG_IGN);
}

void exit_now(int status) {
  ::_exit(status);
}

void* open_library(const char* name) {
  return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(void* library, const char* name) {
  return ::dlsym(library, name);
}

const char* http_library_name() {
  return "libcurl.so.4";
}

}  // namespace tessary::platform
