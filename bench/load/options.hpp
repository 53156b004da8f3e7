#pragma once

// The benchmark's command line.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessary::bench {

struct Options {
  long delay_ms = 5;
  std::size_t calls = 5000;
  std::size_t concurrency = 16;
  std::string binary = TESSARY_LOAD_DEFAULT_BINARY;
  std::string old_binary;  // empty: only `binary`
  std::size_t startups = 30;
  std::size_t runs = 3;
  std::vector<std::size_t> in_flight{1000, 5000};
  std::size_t tls_calls = 300;
  std::size_t pings = 20000;
  std::size_t stall_pings = 20000;
  std::size_t held_calls = 2000;
  long hold_ms = 2000;
  long idle_s = 10;
};

// The options, or nullopt after a message on stderr; --help prints the usage and exits.
std::optional<Options> parse_options(int argc, char** argv);

}  // namespace tessary::bench
