#pragma once

// The sections of one benchmark run: each runs its phase against every binary, prints what it
// saw as it goes and adds its figures to the table that sets the binaries side by side.

#include <iosfwd>
#include <string>
#include <vector>

#include "bench/load/options.hpp"
#include "bench/load/phases.hpp"
#include "bench/load/report.hpp"

namespace tessary::bench {

struct Subject {
  std::string name;  // the column: "new" or "old"
  std::string binary;
};

// The figures of the first binary that the targets are judged on.
struct TargetFigures {
  double startup_ms = 0;
  bool have_runs = false;
  double idle_mb = 0;
  double cpu_us = 0;
  double ratio = 0;
  bool in_flight_measured = false;  // a check of 1,000 calls or more ran
  bool in_flight_ok = false;
  std::size_t in_flight_sent = 0;
  std::size_t peak_held = 0;
  bool tls_measured = false;
  TlsResult tls;
};

struct Bench {
  Bench(const Options& chosen, std::ostream& output);

  const Options& options;
  std::ostream& out;
  std::vector<Subject> subjects;
  std::string base_url;  // the stand-in of the start-up and throughput sections
  std::vector<int> idle_points;
  SideBySide table;
  TargetFigures targets;
  bool functional = true;

  ServerSetup setup(const Subject& subject, const std::string& url) const;
  // Prints a FAILED line for a problem (none when empty); false when there was one.
  bool check(const std::string& what, const std::string& problem);
  // Prints the tally of a window that was not answered exactly once; false then.
  bool check(const std::string& what, const CallTally& tally);
};

void startup_section(Bench& bench);
void throughput_section(Bench& bench);
void pipelined_pings_section(Bench& bench);
void stalled_reader_section(Bench& bench);
void held_calls_section(Bench& bench);
void in_flight_section(Bench& bench);
void tls_section(Bench& bench);

}  // namespace tessary::bench
