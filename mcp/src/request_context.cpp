/*
 * Records a client's first initialize parameters once, under the record's mutex.
 */
#include "mcp/src/request_context.hpp"

namespace tessary::mcp {

bool ClientInfoRecord::record_once(const Json& value) {
  std::lock_guard lock(mutex);
  if (params) return false;
  params = value;
  return true;
}

}  // namespace tessary::mcp
