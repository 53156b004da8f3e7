#include "core/src/platform/platform_write.hpp"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "core/src/platform/platform.hpp"
#include "core/src/platform/windows_detail.hpp"

namespace tessary::platform {

namespace {

// Windows has no gathered write for pipes and consoles: pieces below this size are copied into
// one buffer of at most this size, larger ones are written as they are.
constexpr std::size_t kGatherBytes = 64 * 1024;

bool write_counted(HANDLE output, std::string_view data, std::size_t& calls) {
  while (!data.empty()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(data.size(), std::size_t{1} << 30));
    DWORD written = 0;
    ++calls;
    if (!::WriteFile(output, data.data(), want, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool write_gathered(int fd, std::span<const std::string> pieces, std::size_t& calls,
                    std::string& error) {
  const HANDLE output = detail::handle_of(fd);
  if (output == INVALID_HANDLE_VALUE) {
    error = os_error_text(ERROR_INVALID_HANDLE);
    return false;
  }
  std::string gathered;
  auto flush = [&] {
    const bool written = write_counted(output, gathered, calls);
    gathered.clear();
    return written;
  };
  for (const std::string& piece : pieces) {
    bool written = true;
    if (piece.size() >= kGatherBytes) {
      written = flush() && write_counted(output, piece, calls);
    } else if (!piece.empty()) {
      if (gathered.size() + piece.size() > kGatherBytes) written = flush();
      if (written) gathered += piece;
    }
    if (!written) {
      error = last_os_error();
      return false;
    }
  }
  if (!flush()) {
    error = last_os_error();
    return false;
  }
  return true;
}

}  // namespace tessary::platform
