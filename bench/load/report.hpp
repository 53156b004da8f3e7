#pragma once

// Plain-text figures for the benchmark's output, and the table that sets the binaries side by
// side.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "bench/load/burst_watch.hpp"
#include "bench/load/phases.hpp"

namespace tessary::bench {

std::string fixed(double value, int decimals);
std::string ms(double micros);
std::string mb(std::uint64_t kb);
std::string pad(std::string text, std::size_t width);
// An integer with thousands separated by commas: 20,000.
std::string grouped(std::uint64_t value);

// "peak 17; idle 1 s 17, 5 s 17, 10 s 17"
std::string threads_text(const BurstPeaks& peaks, const std::vector<IdleCount>& idle);
// "all once" or what went wrong, with the answers out of order when asked.
std::string answers_text(const OrderedTally& answers, bool with_order);

// A functional failure: prints the tally of a window that did not answer every request
// exactly once; whether it was clean.
bool report_tally(std::ostream& out, const std::string& what, const CallTally& tally);

// Rows of figures, one column per binary.
class SideBySide {
 public:
  explicit SideBySide(std::vector<std::string> headers) : headers_(std::move(headers)) {}
  void add(std::string figure, std::vector<std::string> cells);
  void section(std::string title);
  void print(std::ostream& out) const;

 private:
  struct Row {
    std::string figure;
    std::vector<std::string> cells;  // empty for a section title
  };
  std::vector<std::string> headers_;
  std::vector<Row> rows_;
};

}  // namespace tessary::bench
