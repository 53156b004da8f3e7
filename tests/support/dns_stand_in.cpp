#include "tests/support/dns_stand_in.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <deque>
#include <utility>

namespace tessary::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeaderBytes = 12;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint8_t kNoError = 0;
constexpr std::uint8_t kNxDomain = 3;

// Reads the big-endian 16-bit value at `at`; both callers first check that two bytes are there.
std::uint16_t read16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

void append16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

// The question's name in lower case and the offset just past its labels, or nullopt.
std::optional<std::pair<std::string, std::size_t>> question_name(std::string_view packet) {
  std::string name;
  std::size_t at = kHeaderBytes;
  while (at < packet.size()) {
    // Each label is a length byte followed by that many bytes, and a zero length ends the name;
    // lengths above 63, compression pointers among them, and labels running past the packet give
    // nullopt.
    const auto length = static_cast<unsigned char>(packet[at++]);
    if (length == 0) return std::make_pair(name, at);
    if (length > 63 || at + length > packet.size()) return std::nullopt;
    if (!name.empty()) name += '.';
    for (std::size_t i = 0; i < length; ++i) {
      const char c = packet[at + i];
      name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    at += length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<DnsMode> dns_mode(std::string_view name) {
  if (name == "nxdomain") return DnsMode::NxDomain;
  if (name == "silent") return DnsMode::Silent;
  if (name == "slow") return DnsMode::Slow;
  return std::nullopt;
}

std::optional<std::string> dns_answer(std::string_view query, const DnsRules& rules) {
  // Packets shorter than a header, or with the response flag set, get no reply, so the server
  // never answers replies.
  if (query.size() < kHeaderBytes || (query[2] & 0x80) != 0) return std::nullopt;
  if (read16(query, 4) != 1) return std::nullopt;  // one question, as resolvers send
  const auto question = question_name(query);
  // Four bytes must follow the name, for the question's type and class.
  if (!question || question->second + 4 > query.size()) return std::nullopt;
  const auto& [name, end] = *question;
  const std::uint16_t type = read16(query, end);
  const auto known = rules.addresses.find(name);
  // Silent mode drops only unknown names; known names are still answered.
  if (known == rules.addresses.end() && rules.mode == DnsMode::Silent) return std::nullopt;

  in_addr address{};
  // An answer record needs a known name, an A question and an address that parses as IPv4;
  // otherwise the reply carries no answer record.
  const bool answered = known != rules.addresses.end() && type == kTypeA &&
                        ::inet_pton(AF_INET, known->second.c_str(), &address) == 1;
  std::string out(query.substr(0, 2));
  // A response with the query's opcode and recursion wish, authoritative, recursion available.
  out += static_cast<char>(0x80 | (query[2] & 0x79) | 0x04);
  // A known name gets NOERROR even without an answer, so a known name asked for AAAA gets an empty
  // NOERROR reply.
  out += static_cast<char>(0x80 | (known == rules.addresses.end() ? kNxDomain : kNoError));
  append16(out, 1);
  append16(out, answered ? 1 : 0);
  append16(out, 0);
  append16(out, 0);
  // Echoes the question as received, type and class included, so the answer's pointer to offset 12
  // lands on its name.
  out += query.substr(kHeaderBytes, end + 4 - kHeaderBytes);
  if (answered) {
    append16(out, 0xC000 | kHeaderBytes);  // the question's name
    append16(out, kTypeA);
    append16(out, kClassIn);
    append16(out, 0);
    append16(out, 0);  // a TTL of 0: nothing is cached
    append16(out, 4);
    out.append(reinterpret_cast<const char*>(&address), 4);
  }
  return out;
}

void serve_dns(int fd, const DnsRules& rules) {
  struct Due {
    Clock::time_point when;
    sockaddr_storage to;
    socklen_t to_length;
    std::string answer;
  };
  std::deque<Due> due;  // in the order they fall due: every one waits the same delay
  for (;;) {
    // With nothing queued, poll blocks until a packet arrives; otherwise it waits until the first
    // queued reply falls due, rounded up so it does not wake early.
    int timeout_ms = -1;
    if (!due.empty()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(due.front().when - Clock::now());
      timeout_ms = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) > 0) {
      char packet[1500];
      sockaddr_storage from{};
      socklen_t from_length = sizeof from;
      const ssize_t n = ::recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from),
                                   &from_length);
      if (n > 0) {
        if (auto answer =
                dns_answer(std::string_view(packet, static_cast<std::size_t>(n)), rules)) {
          // The delay is applied when the reply is queued, so a slow reply does not hold up
          // reading further queries.
          const auto delay = rules.mode == DnsMode::Slow ? kSlowDnsDelay : Clock::duration::zero();
          due.push_back({Clock::now() + delay, from, from_length, std::move(*answer)});
        }
      }
    }
    // Sends every reply whose time has come, including one queued with no delay in this same pass.
    while (!due.empty() && due.front().when <= Clock::now()) {
      const Due& next = due.front();
      ::sendto(fd, next.answer.data(), next.answer.size(), 0,
               reinterpret_cast<const sockaddr*>(&next.to), next.to_length);
      due.pop_front();
    }
  }
}

}  // namespace tessary::testing
