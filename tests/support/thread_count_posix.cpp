/*
 * Parses the Threads: line of /proc/self/status, returning 0 when the file or that line is
 * missing.
 */
#include "tests/support/thread_count.hpp"

#include <fstream>
#include <string>

namespace tessary::testing {

std::size_t thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

}  // namespace tessary::testing
