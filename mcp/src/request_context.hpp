#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "core/src/json/json.hpp"

namespace tessary::mcp {

// The parameters of the client's first `initialize`, recorded once for the connection.
struct ClientInfoRecord {
  std::mutex mutex;
  std::optional<Json> params;

  // Stores `params` unless a record exists already; true when it was stored.
  bool record_once(const Json& value);
};

// Set when the client cancels the request; nothing stops a running request because of it.
struct CancellationHandle {
  std::atomic<bool> cancelled{false};
};

// What a request carries besides its parameters.
struct RequestContext {
  ClientInfoRecord& client_info;
  std::shared_ptr<CancellationHandle> cancellation;
};

}  // namespace tessary::mcp
