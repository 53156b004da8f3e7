#include "core/src/platform/platform.hpp"

// Winsock before windows.h (else it brings the old winsock.h), and windows.h before the headers
// that need its types.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>

#include "core/src/platform/windows_detail.hpp"

namespace tessary::platform {

namespace detail {

std::optional<std::wstring> to_utf16(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead == 0) return std::nullopt;
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      ++p;
      continue;
    }
    int extra = 0;
    char32_t code = 0;
    char32_t least = 0;  // the smallest value of this length: anything below is overlong
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07, least = 0x10000;
    } else {
      return std::nullopt;
    }
    if (end - p <= extra) return std::nullopt;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return std::nullopt;
    }
    p += extra + 1;
    if (code < 0x10000) {
      out.push_back(static_cast<wchar_t>(code));
    } else {
      code -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    }
  }
  return out;
}

std::string to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = static_cast<char16_t>(text[i]);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
      const char32_t low = static_cast<char16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {  // an unpaired surrogate too
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

std::string error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    std::wstring_view view(text, length);
    // The system ends its texts with a line break; the period before it is part of the text.
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n')) view.remove_suffix(1);
    message = to_utf8(view);
  }
  if (text != nullptr) ::LocalFree(text);
  if (message.empty()) message = "Unknown error " + std::to_string(code);
  return message + " (os error " + std::to_string(code) + ")";
}

bool start_winsock() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

HANDLE handle_of(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace detail

using detail::handle_of;

std::optional<std::string> get_env(const char* name) {
  const std::optional<std::wstring> wide_name = detail::to_utf16(name);
  if (!wide_name) return std::nullopt;
  std::wstring value(128, L'\0');
  for (;;) {
    ::SetLastError(NO_ERROR);
    const DWORD length = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Zero is also the length of a variable that is set and empty.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return detail::to_utf8(value);
    }
    value.resize(length);  // the length it needs, with its terminator
  }
}

void remove_env(const char* name) {
  const std::optional<std::wstring> wide_name = detail::to_utf16(name);
  if (!wide_name) return;
  // The system's block, which GetEnvironmentVariable reads (libcurl and OpenSSL among others),
  // and the C runtime's copy, which getenv reads.
  ::SetEnvironmentVariableW(wide_name->c_str(), nullptr);
  (void)::_wputenv((*wide_name + L"=").c_str());
}

namespace {

// Opens an existing file by its UTF-8 path; text that does not convert names no file. Symbolic
// links are followed; a named pipe's server may not act in the caller's name.
HANDLE open_existing(const std::string& path, DWORD access) {
  const std::optional<std::wstring> wide = detail::to_utf16(path);
  if (!wide) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return ::CreateFileW(
      wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
}

// Whether an open handle is a file on disk and not a directory; nullopt when the system cannot
// tell.
std::optional<bool> is_disk_file(HANDLE file, std::uint64_t* size) {
  if (::GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  if (size != nullptr) {
    *size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  }
  return true;
}

FileRead read_handle_to_end(HANDLE file, std::uint64_t reported_size, std::size_t unsized_cap) {
  const bool sized = reported_size > 0;
  const std::uint64_t limit = sized ? reported_size : unsized_cap;
  std::string bytes;
  char chunk[65536];
  try {
    if (sized) bytes.reserve(static_cast<std::size_t>(limit));
    for (;;) {
      // With no room left a read still asks for a chunk: anything it yields means the file is
      // not what it reported.
      const std::uint64_t room = limit - bytes.size();
      const auto want = static_cast<DWORD>(room == 0 ? sizeof chunk
                                                     : std::min<std::uint64_t>(room, sizeof chunk));
      DWORD got = 0;
      if (!::ReadFile(file, chunk, want, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return bytes;
        return FileReadFailure::ReadFailed;
      }
      if (got == 0) return bytes;
      if (room == 0) return sized ? FileReadFailure::LongerThanReported : FileReadFailure::OverCap;
      bytes.append(chunk, got);
    }
  } catch (const std::exception&) {  // bad_alloc, or a length the string cannot hold
    return FileReadFailure::OutOfMemory;
  }
}

}  // namespace

bool is_regular_file(const std::string& path) {
  // The attributes only: a file the caller may not read still is one, as stat says on POSIX.
  const HANDLE file = open_existing(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::optional<bool> disk_file = is_disk_file(file, nullptr);
  ::CloseHandle(file);
  return disk_file.value_or(false);
}

FileRead read_to_end(int fd, std::uint64_t reported_size, std::size_t unsized_cap) {
  const HANDLE file = handle_of(fd);
  if (file == INVALID_HANDLE_VALUE) return FileReadFailure::ReadFailed;
  return read_handle_to_end(file, reported_size, unsized_cap);
}

FileRead read_whole_file(const std::string& path, std::size_t unsized_cap) {
  // Devices (CON, NUL, COM1) and pipes open without waiting; what was opened is checked, not
  // the path again.
  const HANDLE file = open_existing(path, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) return FileReadFailure::OpenFailed;
  std::uint64_t size = 0;
  const std::optional<bool> disk_file = is_disk_file(file, &size);
  FileRead read = FileReadFailure::NotRegular;
  if (!disk_file) {
    read = FileReadFailure::ReadFailed;
  } else if (*disk_file) {
    read = read_handle_to_end(file, size, unsized_cap);
  }
  ::CloseHandle(file);
  return read;
}

namespace {

NameLookupFailure lookup_failure(int code) {
  switch (code) {
    case EAI_NONAME:
    case EAI_NODATA:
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
// address text alone: another family, or an IPv6 address bound to an interface.
std::string address_text(const ADDRINFOW& entry) {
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
  if (!detail::start_winsock()) return NameLookupFailure::Failed;
  const std::optional<std::wstring> wide_name = detail::to_utf16(name);
  if (!wide_name) return NameLookupFailure::NoSuchName;
  // The hints libcurl's own threaded resolver gives.
  ADDRINFOW hints{};
  hints.ai_family = with_ipv6 ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  const int code = ::GetAddrInfoW(wide_name->c_str(), nullptr, &hints, &found);
  if (code != 0) return lookup_failure(code);
  NameLookup lookup = NameLookupFailure::NoSuchName;
  try {
    std::vector<std::string> addresses;
    for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_addr == nullptr) continue;
      std::string text = address_text(*entry);
      if (!text.empty()) addresses.push_back(std::move(text));
    }
    if (!addresses.empty()) lookup = std::move(addresses);
  } catch (const std::bad_alloc&) {
    lookup = NameLookupFailure::OutOfMemory;
  }
  ::FreeAddrInfoW(found);
  return lookup;
}

bool ipv6_available() {
  // libcurl's own test of the same question.
  if (!detail::start_winsock()) return false;
  const SOCKET socket =
      ::WSASocketW(AF_INET6, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return false;
  ::closesocket(socket);
  return true;
}

bool secure_random(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, ULONG_MAX));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    p += chunk;
    size -= chunk;
  }
  return true;
}

namespace {

// A standard handle that can carry I/O. Windows gives a missing one as null or
// INVALID_HANDLE_VALUE (the C runtime may hold -2 for it); wine gives a descriptor that the
// Linux parent closed as a handle of the current directory, whose reads and writes fail.
bool usable_standard_handle(HANDLE handle, bool input) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      reinterpret_cast<std::intptr_t>(handle) == -2) {
    return false;
  }
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN) return ::GetLastError() == NO_ERROR;
  if (type != FILE_TYPE_DISK) return true;
  if (const std::optional<bool> disk_file = is_disk_file(handle, nullptr)) return *disk_file;
  // A file opened for writing alone may not be queried: a transfer of nothing tells instead,
  // and changes nothing.
  char none = 0;
  DWORD moved = 0;
  return input ? ::ReadFile(handle, &none, 0, &moved, nullptr) != 0
               : ::WriteFile(handle, &none, 0, &moved, nullptr) != 0;
}

constexpr DWORD kStandardHandleIds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

}  // namespace

void open_closed_standard_streams() {
  for (int fd = kStdinFd; fd <= kStderrFd; ++fd) {
    if (!usable_standard_handle(handle_of(fd), fd == kStdinFd)) {
      // Input reads as ended, output refuses every write (the handshake must fail when its
      // answer cannot go out), and error text is dropped.
      const bool error_stream = fd == kStderrFd;
      const HANDLE null_device =
          ::CreateFileW(L"NUL", error_stream ? GENERIC_WRITE : GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (null_device == INVALID_HANDLE_VALUE) return;
      const int opened = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(null_device),
                                           (error_stream ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
      if (opened < 0) {
        ::CloseHandle(null_device);
        return;
      }
      if (opened != fd) {
        const int bound = ::_dup2(opened, fd);
        ::_close(opened);
        if (bound != 0) return;
      }
      ::SetStdHandle(kStandardHandleIds[fd], handle_of(fd));
    }
    // Bytes pass as they are: the C runtime's text mode would turn "\n" into "\r\n".
    ::_setmode(fd, _O_BINARY);
  }
}

long read_some(int fd, char* buffer, std::size_t size) {
  const HANDLE input = handle_of(fd);
  if (input == INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  const auto want = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
  DWORD got = 0;
  if (!::ReadFile(input, buffer, want, &got, nullptr)) {
    // A pipe whose writer has gone ends the input (wine reports the end as a read of nothing).
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<long>(got);
}

bool write_all(int fd, std::string_view data) {
  const HANDLE output = handle_of(fd);
  if (output == INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  while (!data.empty()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(data.size(), std::size_t{1} << 30));
    DWORD written = 0;
    // A pipe whose reader has gone fails here (ERROR_NO_DATA; wine: ERROR_PIPE_NOT_CONNECTED).
    if (!::WriteFile(output, data.data(), want, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

bool write_all(int fd, std::string_view data, std::string& error) {
  if (write_all(fd, data)) return true;
  error = last_os_error();
  return false;
}

bool can_write_now(int /*fd*/, std::size_t /*size*/) {
  // Windows cannot tell how much room a pipe has: the writer thread writes every answer.
  return false;
}

void write_stderr(std::string_view text) {
  (void)write_all(kStderrFd, text);
}

std::string os_error_text(int error_number) {
  return detail::error_text(static_cast<DWORD>(error_number));
}

std::string last_os_error() {
  return detail::error_text(::GetLastError());
}

void ignore_broken_pipe_signal() {
  // Windows has no such signal: a write to a closed pipe fails by itself.
}

void exit_now(int status) {
  // ExitProcess would run the DLLs' detach routines, which can wait for a lock that a thread
  // ended in the middle of holding; terminating the process is what _exit is on POSIX.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));  // not reached: the current thread ends above
}

void* open_library(const char* name) {
  const std::optional<std::wstring> wide_name = detail::to_utf16(name);
  if (!wide_name) return nullptr;
  return ::LoadLibraryW(wide_name->c_str());
}

void* library_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

const char* http_library_name() {
  return "libcurl-x64.dll";
}

}  // namespace tessary::platform
