#pragma once

// Test-only: the production program never calls this.

#include <functional>
#include <string>

#include "core/src/platform/platform.hpp"

namespace tessary::http {

// Trusts one more root certificate (PEM) for every client of this process, in addition to
// the built-in set, so that tests can reach a local HTTPS server with a certificate of their own.
void add_trusted_root_for_testing(std::string pem);

// Answers the host-name lookups of every client of this process with `lookup` from now on, in
// place of the system's resolver; null gives them back to the system.
void use_name_lookup_for_testing(
    std::function<platform::NameLookup(const std::string& name)> lookup);

}  // namespace tessary::http
