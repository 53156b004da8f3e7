#include "mcp/src/server.hpp"

#include <mutex>
#include <optional>
#include <utility>

namespace tessary::mcp {

namespace {

constexpr std::string_view kFallbackScope = "items:read";

// The set an answer grants: its string "scopes" elements, or none when it lists no array.
ScopeSet scopes_from_answer(const Json& answer) {
  ScopeSet scopes;
  const Json* listed = find_member(answer, "scopes");
  if (listed == nullptr || !listed->is_array()) return scopes;
  for (const Json& element : *listed) {
    if (element.is_string()) scopes.insert(element.get_ref<const std::string&>());
  }
  return scopes;
}

}  // namespace

std::optional<ScopeSet> cached_scopes(McpServer& server) {
  std::lock_guard lock(server.scope_cache.mutex);
  return server.scope_cache.scopes;
}

runtime::Task<ScopeSet> token_scopes(McpServer& server) {
  if (std::optional<ScopeSet> cached = cached_scopes(server)) co_return std::move(*cached);
  // No lock across the request: overlapping first calls each fetch, and the last store stays.
  runtime::Task<Outcome> fetch = server.client.get_token_info();
  const Outcome answer = co_await fetch;
  ScopeSet fetched =
      answer ? scopes_from_answer(answer.value()) : ScopeSet{std::string(kFallbackScope)};
  {
    std::lock_guard lock(server.scope_cache.mutex);
    server.scope_cache.scopes = fetched;
  }
  co_return fetched;
}

}  // namespace tessary::mcp
