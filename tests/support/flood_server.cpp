/*
 * Serves each connection by reading the request head, up to 64 KiB, then sending head_ once and
 * chunk_ repeatedly.
 */
#include "tests/support/flood_server.hpp"

namespace tessary::testing {

FloodServer::FloodServer(std::string head, std::string chunk)
    : head_(std::move(head)),
      chunk_(std::move(chunk)),
      server_([this](Socket fd, const std::atomic<bool>& stopping) { flood(fd, stopping); }) {}

std::string FloodServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(server_.port());
}

void FloodServer::flood(Socket fd, const std::atomic<bool>& stopping) const {
  std::string request;
  char buffer[4096];
  // Stops at the blank line that ends the head or at 65536 bytes; a closed or failed read ends the
  // connection with nothing sent.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const auto n = receive_some(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  if (!send_all(fd, head_)) return;
  // Ends when the server is stopping or a send fails, as happens when the client goes away.
  while (!stopping && send_all(fd, chunk_)) {
  }
}

}  // namespace tessary::testing
