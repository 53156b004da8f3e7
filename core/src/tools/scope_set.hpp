#pragma once

#include <string>
#include <unordered_set>

namespace tessary {

// The agent token's scopes; membership is whole-string, byte-for-byte equality.
using ScopeSet = std::unordered_set<std::string>;

}  // namespace tessary
