#pragma once

// Test-only: the production program never calls this.

#include <string>

namespace tessary::http {

// Trusts one more root certificate (PEM) for every client of this process, in addition to
// the built-in set, so that tests can reach a local HTTPS server with a certificate of their own.
void add_trusted_root_for_testing(std::string pem);

}  // namespace tessary::http
