/*
 * Decides whether a host goes around the proxy by walking a NO_PROXY list token by token. The host
 * is classified once. A bracketed IPv6 literal loses its brackets and is matched as a name. A
 * dotted IPv4 address is parsed to 32 bits and matched only against IPv4 tokens. Any other host
 * loses one trailing dot and is matched as a domain suffix.
 */
#include "core/src/http/no_proxy.hpp"

#include <cstdint>
#include <optional>

#include "core/src/base/ascii.hpp"

namespace tessary::http {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Exactly four decimal parts of at most 255, none with a leading zero.
std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::uint32_t address = 0;
  int parts = 0;
  std::size_t i = 0;
  for (;;) {
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && ascii::is_digit(text[i])) {
      // A digit after a leading '0' rejects the part, so "0" passes but "01" does not.
      if (i > start && text[start] == '0') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      if (value > 255) return std::nullopt;
      ++i;
    }
    if (i == start) return std::nullopt;
    address = (address << 8) | value;
    if (++parts == 4) break;
    if (i == text.size() || text[i] != '.') return std::nullopt;
    ++i;
  }
  if (i != text.size()) return std::nullopt;
  return address;
}

// The prefix length after the slash, read as C's atoi reads it (blanks, a sign, digits; nothing
// is 0); nullopt when it is negative or above 32, which covers no address.
std::optional<unsigned> prefix_bits(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned value = 0;
  while (i < text.size() && ascii::is_digit(text[i])) {
    value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    // Stopping once the value passes 32 keeps long digit runs from overflowing.
    if (value > 32) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

bool covers_address(std::string_view token, std::uint32_t address) {
  std::optional<unsigned> bits = 0;
  const std::size_t slash = token.find('/');
  if (slash != std::string_view::npos) {
    bits = prefix_bits(token.substr(slash + 1));
    token = token.substr(0, slash);
  }
  const auto network = parse_ipv4(token);
  if (!bits || !network) return false;
  // No bits, or all 32, compare the whole address.
  if (*bits == 0 || *bits == 32) return address == *network;
  const std::uint32_t mask = 0xFFFFFFFFu << (32 - *bits);
  return ((address ^ *network) & mask) == 0;
}

bool covers_name(std::string_view token, std::string_view name) {
  // Callers pass only non-empty tokens, which back() needs. The token may be empty once the dot is
  // dropped, hence the check below.
  if (token.back() == '.') token.remove_suffix(1);
  if (!token.empty() && token.front() == '.') token.remove_prefix(1);
  if (token.size() == name.size()) return ascii::equals_ignoring_case(token, name);
  // ".example.com" and "example.com" both cover "api.example.com". The character before the
  // matching tail must be a dot, so "badexample.com" is not covered.
  return token.size() < name.size() && name[name.size() - token.size() - 1] == '.' &&
         ascii::equals_ignoring_case(token, name.substr(name.size() - token.size()));
}

}  // namespace

bool no_proxy_covers(std::string_view list, std::string_view host) {
  if (list.empty() || host.empty()) return false;
  if (list == "*") return true;

  std::optional<std::uint32_t> address;
  std::string_view name = host;
  if (host.front() == '[' && host.back() == ']') {
    name = host.substr(1, host.size() - 2);
  } else if (!(address = parse_ipv4(host))) {
    if (name.back() == '.') name.remove_suffix(1);
  }

  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && is_blank(list[at])) ++at;
    const std::size_t start = at;
    while (at < list.size() && !is_blank(list[at]) && list[at] != ',') ++at;
    const std::string_view token = list.substr(start, at - start);
    // Empty tokens from runs like ",," are skipped. An IPv4 host is tested only as an address, any
    // other host only as a name.
    if (!token.empty() && (address ? covers_address(token, *address) : covers_name(token, name))) {
      return true;
    }
    while (at < list.size() && (is_blank(list[at]) || list[at] == ',')) ++at;
  }
  return false;
}

}  // namespace tessary::http
