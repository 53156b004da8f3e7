#pragma once

// An HTTP server on 127.0.0.1 that answers with a body that never ends, sent as fast as the
// connection takes it.

#include <string>

#include "tests/support/sockets.hpp"

namespace tessary::testing {

class FloodServer {
 public:
  // Reads each request's head, then sends `head` once and `chunk` again and again until the
  // peer goes away or the server stops.
  FloodServer(std::string head, std::string chunk);

  std::string base_url() const;  // "http://127.0.0.1:<port>"

 private:
  void flood(Socket fd, const std::atomic<bool>& stopping) const;

  const std::string head_;
  const std::string chunk_;
  ConnectionServer server_;  // last: its threads read the texts above
};

}  // namespace tessary::testing
