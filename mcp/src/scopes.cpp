#include <mutex>
#include <optional>
#include <utility>

#include "mcp/src/server.hpp"

namespace tessary::mcp {

namespace {

constexpr std::string_view kFallbackScope = "items:read";

// The set an answer grants: its string "scopes" elements, or none when it lists no array.
ScopeSet scopes_from_answer(const Json& answer) {
  ScopeSet scopes;
  if (!answer.is_object()) return scopes;
  const auto member = answer.find("scopes");
  if (member == answer.end() || !member->is_array()) return scopes;
  for (const Json& element : *member) {
    if (element.is_string()) scopes.insert(element.get_ref<const std::string&>());
  }
  return scopes;
}

}  // namespace

ScopeSet token_scopes(McpServer& server) {
  {
    std::lock_guard lock(server.scope_cache.mutex);
    if (server.scope_cache.scopes) return *server.scope_cache.scopes;
  }
  // No lock across the request: overlapping first calls each fetch, and the last store stays.
  const Outcome answer = server.client.get_token_info();
  ScopeSet fetched =
      answer ? scopes_from_answer(answer.value()) : ScopeSet{std::string(kFallbackScope)};
  {
    std::lock_guard lock(server.scope_cache.mutex);
    server.scope_cache.scopes = fetched;
  }
  return fetched;
}

}  // namespace tessary::mcp
