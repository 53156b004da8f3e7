#include "tests/support/socks_server.hpp"

#include <cstdint>
#include <optional>

namespace tessary::testing {
namespace {

std::optional<int> read_byte(Socket fd) {
  unsigned char byte = 0;
  if (!receive_exactly(fd, &byte, 1)) return std::nullopt;
  return byte;
}

std::optional<int> read_port(Socket fd) {
  unsigned char bytes[2];
  if (!receive_exactly(fd, bytes, sizeof bytes)) return std::nullopt;
  // Big-endian: the bytes 0x1F 0x90 give 0x1F90, which is port 8080.
  return bytes[0] << 8 | bytes[1];
}

// A NUL-terminated field of SOCKS4: the user id or, for SOCKS4a, the host name.
std::optional<std::string> read_text(Socket fd) {
  std::string text;
  // At most 255 characters are read before the NUL; a longer field fails the whole request.
  while (text.size() < 256) {
    const auto byte = read_byte(fd);
    if (!byte) return std::nullopt;
    if (*byte == 0) return text;
    text += static_cast<char>(*byte);
  }
  return std::nullopt;
}

std::string address_text(int family, const unsigned char* bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, bytes, text, sizeof text);
  return text;
}

// After the version byte 4: port, address, user id and, for SOCKS4a, the name.
std::optional<SocksRequest> read_socks4(Socket fd) {
  SocksRequest request;
  request.version = 4;
  const auto command = read_byte(fd);
  const auto port = read_port(fd);
  unsigned char ip[4];
  // Only command 1 (connect) is accepted, and the user id is read and discarded.
  if (!command || *command != 1 || !port || !receive_exactly(fd, ip, sizeof ip) || !read_text(fd)) {
    return std::nullopt;
  }
  request.port = *port;
  // SOCKS4a marks a name that follows with the address 0.0.0.x, x not 0.
  if (ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] != 0) {
    auto name = read_text(fd);
    if (!name) return std::nullopt;
    request.by_name = true;
    request.host = std::move(*name);
  } else {
    request.host = address_text(AF_INET, ip);
  }
  return request;
}

// After the version byte 5: the offer of methods, answered with "no authentication", then
// the connect request.
std::optional<SocksRequest> read_socks5(Socket fd) {
  const auto count = read_byte(fd);
  if (!count) return std::nullopt;
  unsigned char methods[255];
  // count is a single byte, so at most 255 methods arrive and they fit in methods.
  if (!receive_exactly(fd, methods, static_cast<std::size_t>(*count))) return std::nullopt;
  bool no_auth = false;
  for (int i = 0; i < *count; ++i) no_auth = no_auth || methods[i] == 0;
  // When method 0 is not offered, the refusal is still sent before the nullopt ends the
  // connection.
  if (!send_all(fd, no_auth ? std::string_view("\x05\x00", 2) : "\x05\xFF") || !no_auth) {
    return std::nullopt;
  }
  unsigned char head[4];
  // head holds the version, the command, a reserved byte and the address type; only version 5 with
  // command 1 goes on.
  if (!receive_exactly(fd, head, sizeof head) || head[0] != 5 || head[1] != 1) {
    return std::nullopt;
  }
  SocksRequest request;
  request.version = 5;
  unsigned char address[256];
  // Address type 1 is IPv4 (4 bytes), 4 is IPv6 (16 bytes), and 3 is a name after its length byte,
  // at most 255, so it fits address.
  switch (head[3]) {
    case 1:
      if (!receive_exactly(fd, address, 4)) return std::nullopt;
      request.host = address_text(AF_INET, address);
      break;
    case 4:
      if (!receive_exactly(fd, address, 16)) return std::nullopt;
      request.host = address_text(AF_INET6, address);
      break;
    case 3: {
      const auto length = read_byte(fd);
      if (!length || !receive_exactly(fd, address, static_cast<std::size_t>(*length))) {
        return std::nullopt;
      }
      request.by_name = true;
      request.host.assign(reinterpret_cast<const char*>(address),
                          static_cast<std::size_t>(*length));
      break;
    }
    default:
      return std::nullopt;
  }
  const auto port = read_port(fd);
  if (!port) return std::nullopt;
  request.port = *port;
  return request;
}

std::string_view reply(int version, bool granted) {
  if (version == 4) {
    // Fixed-size replies with the address and port left zero, 8 bytes for version 4 and 10 for
    // version 5; granted and refused differ only in their second byte.
    return granted ? std::string_view("\x00\x5A\0\0\0\0\0\0", 8)
                   : std::string_view("\x00\x5B\0\0\0\0\0\0", 8);
  }
  return granted ? std::string_view("\x05\x00\x00\x01\0\0\0\0\0\0", 10)
                 : std::string_view("\x05\x02\x00\x01\0\0\0\0\0\0", 10);
}

}  // namespace

std::string SocksServer::address() const {
  return "127.0.0.1:" + std::to_string(connections_.port());
}

std::vector<SocksRequest> SocksServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void SocksServer::record(const SocksRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}

void SocksServer::serve(Socket fd, const std::atomic<bool>& stopping) {
  const auto version = read_byte(fd);
  if (!version) return;
  auto request = *version == 4 ? read_socks4(fd) : *version == 5 ? read_socks5(fd) : std::nullopt;
  if (!request) return;
  const bool local =
      request->host == "127.0.0.1" || (request->by_name && request->host == "localhost");
  const Socket target = local ? connect_locally(request->port) : kNoSocket;
  if (target == kNoSocket) {
    record(*request);
    // Refused destinations, and local ones that fail to connect, get the refusal and are recorded
    // without first_bytes.
    send_all(fd, reply(request->version, false));
    return;
  }
  char buffer[16384];
  const auto n =
      send_all(fd, reply(request->version, true)) ? receive_some(fd, buffer, sizeof buffer) : -1;
  if (n > 0) request->first_bytes.assign(buffer, static_cast<std::size_t>(n));
  record(*request);
  // The captured bytes are forwarded to the target first, then relay copies both ways until either
  // side closes or the server stops.
  if (n > 0 && send_all(target, request->first_bytes)) relay(fd, target, stopping);
  // Only target is closed here; the client socket is closed by the ConnectionServer worker after
  // serve returns.
  close_socket(target);
}

}  // namespace tessary::testing
