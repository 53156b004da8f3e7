#pragma once

// The thin layer of operating-system calls; everything else in the project is portable.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::platform {

// The variable's bytes, or nullopt when it is unset.
std::optional<std::string> get_env(const char* name);
// Removes the variable. Only while no other thread can be reading the environment.
void remove_env(const char* name);

// True when `path`, with symbolic links followed, names an existing regular file.
bool is_regular_file(const std::string& path);
// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::string& path);

// Fills `out` from the operating system's cryptographically secure source. False on failure.
bool secure_random(void* out, std::size_t size);

// The standard streams' descriptors.
inline constexpr int kStdinFd = 0;
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// Raw standard-stream access. `read_some` returns bytes read, 0 at end of input, -1 on error.
long read_some(int fd, char* buffer, std::size_t size);
// Writes all of `data`; false when the write fails (a closed pipe included).
bool write_all(int fd, std::string_view data);
// As above; on failure `error` receives the operating system's description of the fault.
bool write_all(int fd, std::string_view data, std::string& error);
// Writes `text` on standard error; a failure is ignored.
void write_stderr(std::string_view text);
// The description of the calling thread's last operating-system error, as
// "<text> (os error <number>)".
std::string last_os_error();
// The same form for a given error number.
std::string os_error_text(int error_number);

// A write to a closed pipe must fail with an error, not end the process.
void ignore_broken_pipe_signal();
// Ends the process at once, without running static destructors or flushing C streams.
[[noreturn]] void exit_now(int status);

// Shared libraries opened while running. `open_library` yields null when the library cannot
// be loaded; `library_symbol` null when it has no such symbol.
void* open_library(const char* name);
void* library_symbol(void* library, const char* name);
// The file name of the HTTP library, libcurl, on this system.
const char* http_library_name();

// True when file names use Windows syntax ("\" and "/" separators, drive prefixes).
constexpr bool kWindowsPaths =
#ifdef _WIN32
    true;
#else
    false;
#endif

}  // namespace tessary::platform
