#pragma once

#include <mutex>
#include <optional>

#include "core/src/rest/rest_client.hpp"
#include "core/src/runtime/task.hpp"
#include "core/src/tools/scope_set.hpp"

namespace tessary::mcp {

// The scopes once fetched; the lock is held only to test-and-copy or to replace.
struct ScopeCache {
  std::mutex mutex;
  std::optional<ScopeSet> scopes;
};

// The server state: one per process, shared by every request task.
struct McpServer {
  explicit McpServer(RestClient rest_client) : client(std::move(rest_client)) {}

  const RestClient client;
  ScopeCache scope_cache;
};

// The scopes when they have been fetched already.
std::optional<ScopeSet> cached_scopes(McpServer& server);

// The token's scopes: cached after the first fetch, {"items:read"} when that fetch fails. The
// server must outlive the task.
runtime::Task<ScopeSet> token_scopes(McpServer& server);

}  // namespace tessary::mcp
