/*
 * Implements the platform layer's calls on POSIX systems: reading and clearing environment
 * variables, checking and reading files, kernel randomness, raw descriptor reads and writes, error
 * text built from errno, signal and exit control, and loading a shared library by name. The
 * looping calls retry a system call that a signal interrupted (EINTR). Failures come back as
 * nullopt, false or -1, and last_os_error must run right after the failing call, before errno
 * changes.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "core/src/platform.hpp"

namespace tessary::platform {

std::optional<std::string> get_env(const char* name) {
  // The text is copied at once because the pointer getenv returns belongs to the environment, and
  // a later change to the environment may invalidate it.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void remove_env(const char* name) {
  ::unsetenv(name);
}

bool is_regular_file(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts; a missing path or any stat
  // failure gives false.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat st {};
  // The fstat size only reserves capacity. The loop reads until end of file, so a file that
  // reports size 0 or changes size meanwhile is still read whole.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    // Any read error other than EINTR drops the bytes read so far and closes the descriptor.
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

bool secure_random(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  // getrandom may fill less than asked: if a call returns 256 of 300 bytes, the next call asks for
  // the remaining 44.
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

// Returns 0 at end of file, the byte count otherwise, and -1 on a non-EINTR error, leaving errno
// for last_os_error.
long read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

// write may accept only part of the data, so the rest is sent again from where it stopped.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all(int fd, std::string_view data, std::string& error) {
  if (write_all(fd, data)) return true;
  // errno is read at once, so it still belongs to the write that failed.
  error = last_os_error();
  return false;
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
  // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE through write_all instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);
}

void exit_now(int status) {
  ::_exit(status);
}

void* open_library(const char* name) {
  // RTLD_NOW resolves every symbol at load, so a missing one fails here; RTLD_LOCAL keeps the
  // library's symbols out of later lookups. Null on failure.
  return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(void* library, const char* name) {
  return ::dlsym(library, name);
}

const char* http_library_name() {
  return "libcurl.so.4";
}

}  // namespace tessary::platform
