#pragma once

// A DNS server over UDP for a network namespace of the tests' own: it answers the A queries of
// the names it knows with their address, and every other query as its mode says.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::testing {

enum class DnsMode : std::uint8_t {
  NxDomain,  // unknown names: NXDOMAIN at once
  Silent,    // unknown names: never any answer
  Slow,      // every answer, known names included, comes after kSlowDnsDelay
};

inline constexpr std::chrono::milliseconds kSlowDnsDelay{1000};

std::optional<DnsMode> dns_mode(std::string_view name);  // "nxdomain", "silent", "slow"

struct DnsRules {
  DnsMode mode = DnsMode::NxDomain;
  std::map<std::string, std::string> addresses;  // lower-case name -> dotted IPv4 address
};

// The answer to one query packet, or nullopt when none is to be sent (or the packet is no query).
std::optional<std::string> dns_answer(std::string_view query, const DnsRules& rules);

// Answers the queries arriving on the bound UDP socket `fd` by `rules`, for ever.
[[noreturn]] void serve_dns(int fd, const DnsRules& rules);

}  // namespace tessary::testing
