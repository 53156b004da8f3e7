#pragma once

// What the marketplace stand-ins of the tests answer.

#include <string>

namespace tessary::testing {

// Where the server asks for the agent token's scopes.
inline const std::string kTokenPath = "/v1/agent/token/me";

}  // namespace tessary::testing
