/*
 * Turns the command line into an Options, starting from the defaults in Options and overwriting
 * one field per flag. Every flag but --help takes the next argument as its value. Numbers must
 * fill their whole argument, and some must also be positive or non-negative. An unknown flag, a
 * missing value or a bad value prints to stderr and yields nullopt; --help prints the usage to
 * stdout and exits with status 0.
 */
#include "bench/load/options.hpp"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace tessary::bench {

namespace {

constexpr std::string_view kUsage =
    "usage: tessary_load [--delay-ms N] [--calls K] [--concurrency C] [--binary PATH]\n"
    "                    [--old-binary PATH] [--startups N] [--runs R] [--in-flight N,M]\n"
    "                    [--tls-calls N] [--pings N] [--stall-pings N] [--held-calls N]\n"
    "                    [--hold-ms N] [--idle-s N]\n"
    "  --delay-ms     stand-in answer delay in ms (default 5)\n"
    "  --calls        get_item calls per run, server and floor each (default 5000)\n"
    "  --concurrency  calls in flight (default 16)\n"
    "  --binary       the server under test (default: the tessary-mcp of this build)\n"
    "  --old-binary   a second server run through the same phases, shown beside the first\n"
    "  --startups     process starts timed to the initialize answer (default 30)\n"
    "  --runs         server and floor runs, reported as medians (default 3)\n"
    "  --in-flight    calls sent at once, one check per size; 0 skips (default 1000,5000)\n"
    "  --tls-calls    sequential calls over http and https in-process; 0 skips (default 300)\n"
    "  --pings        protocol pings written in one go per run; 0 skips (default 20000)\n"
    "  --stall-pings  pings written while the output is not read; 0 skips (default 20000)\n"
    "  --held-calls   calls held at the stand-in before one ping; 0 skips (default 2000)\n"
    "  --hold-ms      how long the stand-in holds each of them (default 2000)\n"
    "  --idle-s       threads are read at 1, 5 and 10 s of idleness after a burst, as far as\n"
    "                 this many seconds; 0 skips (default 10)\n";

// from_chars must use up the whole text: "12x" stops before 'x' and fails, "" fails, a value out
// of the type's range fails, and an unsigned type rejects "-1".
template <typename Number>
bool parse_number(std::string_view text, Number& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// "1000,5000"; "0" is the empty list.
bool parse_sizes(std::string_view text, std::vector<std::size_t>& out) {
  // Clearing makes a repeated --in-flight replace the earlier list rather than add to it.
  out.clear();
  for (;;) {
    const std::size_t comma = text.find(',');
    std::size_t size = 0;
    // substr(0, npos) takes the rest of the text, so the last piece needs no comma; an empty
    // piece, as in "1000,,5000" or a trailing comma, fails.
    if (!parse_number(text.substr(0, comma), size)) return false;
    // Zeros are dropped, so "0" gives the empty list and "1000,0" gives {1000}.
    if (size > 0) out.push_back(size);
    if (comma == std::string_view::npos) return true;
    // For "1000,5000": the comma is at 4, "1000" is kept, five characters are dropped, and "5000"
    // has no comma, so the loop returns {1000, 5000}.
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Checked before the value test, so a lone --help works as the last argument.
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    // Runs before the flag is recognised, so an unknown flag that comes last is reported as
    // needing a value.
    if (i + 1 >= argc) {
      std::cerr << "tessary_load: " << flag << " needs a value\n" << kUsage;
      return std::nullopt;
    }
    const std::string_view value = argv[++i];
    bool ok = true;
    if (flag == "--delay-ms") {
      // delay_ms is a signed long, so "-3" parses and only this check rejects it.
      ok = parse_number(value, options.delay_ms) && options.delay_ms >= 0;
    } else if (flag == "--calls") {
      ok = parse_number(value, options.calls) && options.calls > 0;
    } else if (flag == "--concurrency") {
      ok = parse_number(value, options.concurrency) && options.concurrency > 0;
    } else if (flag == "--binary") {
      options.binary = std::string(value);
    } else if (flag == "--old-binary") {
      options.old_binary = std::string(value);
    } else if (flag == "--startups") {
      // No lower bound here: 0 is accepted, and per the usage it skips the phase, as for the other
      // counts below.
      ok = parse_number(value, options.startups);
    } else if (flag == "--runs") {
      ok = parse_number(value, options.runs) && options.runs > 0;
    } else if (flag == "--in-flight") {
      ok = parse_sizes(value, options.in_flight);
    } else if (flag == "--tls-calls") {
      ok = parse_number(value, options.tls_calls);
    } else if (flag == "--pings") {
      ok = parse_number(value, options.pings);
    } else if (flag == "--stall-pings") {
      ok = parse_number(value, options.stall_pings);
    } else if (flag == "--held-calls") {
      ok = parse_number(value, options.held_calls);
    } else if (flag == "--hold-ms") {
      ok = parse_number(value, options.hold_ms) && options.hold_ms >= 0;
    } else if (flag == "--idle-s") {
      ok = parse_number(value, options.idle_s) && options.idle_s >= 0;
    } else {
      std::cerr << "tessary_load: unknown option " << flag << "\n" << kUsage;
      return std::nullopt;
    }
    // Unlike the other errors, this one prints no usage text.
    if (!ok) {
      std::cerr << "tessary_load: bad value for " << flag << ": " << value << "\n";
      return std::nullopt;
    }
  }
  // Later flags overwrite earlier ones of the same name.
  return options;
}

}  // namespace tessary::bench
