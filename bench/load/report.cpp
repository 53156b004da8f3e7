/*
 * Formats benchmark figures as short text: fixed-point numbers, milliseconds from microseconds,
 * MiB from KiB, comma-grouped integers, padded cells, and summaries of thread counts and answer
 * tallies. report_tally prints a FAILED block for a tally that is not clean and returns whether it
 * was clean. SideBySide stores rows that each hold a figure name and one cell per header. A row
 * with no cells is a section title. print lays the rows out as aligned columns.
 */
#include "bench/load/report.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace tessary::bench {

std::string fixed(double value, int decimals) {
  char text[64];
  // %.*f takes its precision from decimals, so fixed(1234.567, 2) gives "1234.57". snprintf cuts
  // longer text to fit the 64-byte buffer.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string ms(double micros) {
  // The input is in microseconds, so ms(1500) gives "1.50 ms".
  return fixed(micros / 1000.0, 2) + " ms";
}

std::string mb(std::uint64_t kb) {
  return fixed(static_cast<double>(kb) / 1024.0, 1) + " MiB";
}

std::string pad(std::string text, std::size_t width) {
  // Text already at or past width comes back unchanged and is never cut.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Commas go in from the right, so earlier positions stay valid. For 1234567, a comma is inserted
  // at 4 to give "1234,567", then at 1 to give "1,234,567", and the loop stops once at reaches 1.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string threads_text(const BurstPeaks& peaks, const std::vector<IdleCount>& idle) {
  std::string text = "peak " + grouped(peaks.threads_peak);
  for (std::size_t i = 0; i < idle.size(); ++i) {
    // The first idle count carries the "; idle " prefix and later ones ", ", giving "peak 17; idle
    // 1 s 17, 5 s 17".
    text += (i == 0 ? "; idle " : ", ") + std::to_string(idle[i].seconds) + " s " +
            grouped(idle[i].threads);
  }
  return text;
}

std::string answers_text(const OrderedTally& answers, bool with_order) {
  const CallTally& tally = answers.tally;
  std::string text;
  // A clean tally collapses to one phrase. Otherwise only the nonzero kinds of problem are listed
  // after the good count.
  if (tally.clean()) {
    text = "all " + grouped(tally.sent) + " once";
  } else {
    text = grouped(tally.answered) + " of " + grouped(tally.sent) + " good";
    if (tally.missing() > 0) text += ", " + grouped(tally.missing()) + " missing";
    if (tally.duplicated > 0) text += ", " + grouped(tally.duplicated) + " twice";
    if (tally.failed > 0) text += ", " + grouped(tally.failed) + " wrong";
  }
  if (with_order) {
    text += answers.out_of_order == 0 ? ", in order"
                                      : ", " + grouped(answers.out_of_order) + " out of order";
  }
  return text;
}

bool report_tally(std::ostream& out, const std::string& what, const CallTally& tally) {
  if (tally.clean()) return true;
  out << "FAILED " << what << ": sent " << tally.sent << ", good answers " << tally.answered
      << ", missing " << tally.missing() << ", duplicated " << tally.duplicated << ", wrong "
      << tally.failed << ", unexpected " << tally.unknown << "\n  " << tally.first_problem << "\n";
  return false;
}

void SideBySide::add(std::string figure, std::vector<std::string> cells) {
  // Short rows are padded with empty cells and long ones are trimmed, so every figure row has
  // exactly one cell per header.
  cells.resize(headers_.size());
  rows_.push_back({std::move(figure), std::move(cells)});
}

void SideBySide::section(std::string title) {
  rows_.push_back({std::move(title), {}});
}

void SideBySide::print(std::ostream& out) const {
  std::size_t figure_width = 0;
  std::vector<std::size_t> widths(headers_.size(), 0);
  for (std::size_t c = 0; c < headers_.size(); ++c) widths[c] = headers_[c].size();
  for (const Row& row : rows_) {
    // Section titles are left out of the width pass, so a long title does not widen the figure
    // column.
    if (row.cells.empty()) continue;
    figure_width = std::max(figure_width, row.figure.size());
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      widths[c] = std::max(widths[c], row.cells[c].size());
    }
  }
  auto line = [&](const std::string& figure, const std::vector<std::string>& cells) {
    std::string text = "  " + pad(figure, figure_width);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // The last cell is not padded, so lines carry no trailing spaces.
      text += "  " + (c + 1 < cells.size() ? pad(cells[c], widths[c]) : cells[c]);
    }
    out << text << "\n";
  };
  line("", headers_);
  for (const Row& row : rows_) {
    if (row.cells.empty()) {
      out << row.figure << "\n";
    } else {
      line(row.figure, row.cells);
    }
  }
}

}  // namespace tessary::bench
