#pragma once

// Which input lines that are not JSON-RPC 2.0 messages are passed over instead of ending the
// input.

#include "mcp/src/jsonrpc.hpp"

namespace tessary::mcp {

// True for a `NotJsonRpc` line that is a JSON object with a string "method" which is either,
// without an "id", none of the protocol's standard requests and notifications, or, with an "id"
// of any type, a "notifications/" method that is not a standard notification.
bool is_skipped_line(const Message& message);

}  // namespace tessary::mcp
