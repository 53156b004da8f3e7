#include "core/src/platform/platform_write.hpp"

#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "core/src/platform/platform.hpp"

namespace tessary::platform {

namespace {

// A descriptor in non-blocking mode (standard output left so by the host) is waited for, not
// failed; false when even the wait fails.
bool wait_writable(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  for (;;) {
    if (::poll(&ready, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool write_gathered(int fd, std::span<const std::string> pieces, std::size_t& calls,
                    std::string& error) {
  std::vector<iovec> vectors;
  vectors.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t next = 0;     // the first piece not yet in `vectors`
  std::size_t current = 0;  // the first vector not yet written whole
  for (;;) {
    if (current == vectors.size()) {
      vectors.clear();
      current = 0;
      while (next < pieces.size() && vectors.size() < IOV_MAX) {
        const std::string& piece = pieces[next++];
        if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
      }
      if (vectors.empty()) return true;
    }
    const ssize_t n =
        ::writev(fd, vectors.data() + current, static_cast<int>(vectors.size() - current));
    ++calls;
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd)) continue;
      error = last_os_error();
      return false;
    }
    auto written = static_cast<std::size_t>(n);
    while (current < vectors.size() && written >= vectors[current].iov_len) {
      written -= vectors[current].iov_len;
      ++current;
    }
    if (written > 0) {
      vectors[current].iov_base = static_cast<char*>(vectors[current].iov_base) + written;
      vectors[current].iov_len -= written;
    }
  }
}

}  // namespace tessary::platform
