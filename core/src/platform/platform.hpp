#pragma once

// The thin layer of operating-system calls; everything else in the project is portable.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace tessary::platform {

// The variable's bytes, or nullopt when it is unset.
std::optional<std::string> get_env(const char* name);
// Removes the variable. Only while no other thread can be reading the environment.
void remove_env(const char* name);

// True when `path`, with symbolic links followed, names an existing regular file.
bool is_regular_file(const std::string& path);

// Why a whole-file read gave no bytes.
enum class FileReadFailure : std::uint8_t {
  NotRegular,          // what was opened is a FIFO, a device, a directory or a socket
  OpenFailed,          // missing, or not to be opened for reading
  ReadFailed,          // an error while reading
  LongerThanReported,  // it yields more bytes than its metadata reports
  OverCap,             // it reports no size and yields more than the cap
  OutOfMemory,         // its bytes do not fit in memory
};
std::string_view to_string(FileReadFailure failure);
std::ostream& operator<<(std::ostream& os, FileReadFailure failure);

// A file's bytes, or why they could not be read.
using FileRead = std::variant<std::string, FileReadFailure>;

// The regular file at `path`, read whole up to the size its metadata reports; a file that
// reports no size (as many in /proc do) is read up to `unsized_cap` bytes. Whatever the path
// names by the time it is opened, the call never waits for a writer or a device.
FileRead read_whole_file(const std::string& path, std::size_t unsized_cap);
// The rest of the open file `fd`, which reported `reported_size` bytes (0: no size).
FileRead read_to_end(int fd, std::uint64_t reported_size, std::size_t unsized_cap);

// Why a host-name lookup gave no address.
enum class NameLookupFailure : std::uint8_t {
  NoSuchName,  // the name does not exist, or has no address of the families asked for
  NoAnswer,    // the name servers gave no answer in time, or failed for now
  Failed,      // the lookup failed otherwise
  OutOfMemory,
};
std::string_view to_string(NameLookupFailure failure);
std::ostream& operator<<(std::ostream& os, NameLookupFailure failure);

// The addresses of a name as numeric text ("192.0.2.1", "2001:db8::1"), in the order the system
// gave them, or why there are none.
using NameLookup = std::variant<std::vector<std::string>, NameLookupFailure>;

// The stream-socket addresses of `name` from the system's resolver (hosts file, DNS, ...): IPv4
// alone, or IPv4 and IPv6 when `with_ipv6`. Blocks until the resolver answers or gives up.
NameLookup look_up_name(const std::string& name, bool with_ipv6);
// Whether an IPv6 socket can be made here: lookups ask for IPv6 addresses only then.
bool ipv6_available();

// Fills `out` from the operating system's cryptographically secure source. False on failure.
bool secure_random(void* out, std::size_t size);

// The standard streams' descriptors.
inline constexpr int kStdinFd = 0;
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// Each of descriptors 0, 1 and 2 that is closed is opened on the null device, so that no file or
// socket opened later takes its number: 0 then reads as ended, 1 refuses writes and 2 drops
// them. Call first thing at start-up.
void open_closed_standard_streams();

// Raw standard-stream access; a descriptor in non-blocking mode is waited for, not failed.
// `read_some` returns bytes read, 0 at end of input, -1 on error.
long read_some(int fd, char* buffer, std::size_t size);
// Writes all of `data`; false when the write fails (a closed pipe included).
bool write_all(int fd, std::string_view data);
// As above; on failure `error` receives the operating system's description of the fault.
bool write_all(int fd, std::string_view data, std::string& error);
// Whether `size` bytes can be written to `fd` now without waiting: it reports room (a pipe then
// takes a write of up to kAtomicWriteBytes whole).
inline constexpr std::size_t kAtomicWriteBytes = 4096;
bool can_write_now(int fd, std::size_t size);
// Writes `text` on standard error; a failure is ignored.
void write_stderr(std::string_view text);
// The description of the calling thread's last operating-system error, as
// "<text> (os error <number>)".
std::string last_os_error();
// The same form for a given error number.
std::string os_error_text(int error_number);
// The same form for an error that the C++ library reports (a thread that could not start).
std::string error_code_text(const std::error_code& code);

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
