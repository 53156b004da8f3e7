// The core library on its own, without the server around it: one GET of the URL given first,
// trusting the root certificate in the PEM file given second. Exits 0 when an answer came.

#include <chrono>
#include <fstream>
#include <sstream>

#include "core/src/http/http_client.hpp"
#include "core/src/http/http_test_seam.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream pem_file(argv[2], std::ios::binary);
  std::ostringstream pem;
  pem << pem_file.rdbuf();
  tessary::http::add_trusted_root_for_testing(pem.str());
  const tessary::http::Client client(std::chrono::seconds(10), std::nullopt);
  return tessary::runtime::sync_wait(client.send({"GET", argv[1], {}, {}})) ? 0 : 1;
}
