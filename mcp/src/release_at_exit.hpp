#pragma once

#include <optional>

#include "core/src/json/json.hpp"

namespace tessary::mcp {

// Tears a value down without allocating when the scope ends, however it ends: a request or an
// answer can hold a million values, and its own destructor would need a heap stack as large.
class ReleaseAtExit {
 public:
  explicit ReleaseAtExit(Json& value) : value_(&value) {}
  explicit ReleaseAtExit(std::optional<Json>& value) : value_(value ? &*value : nullptr) {}
  ReleaseAtExit(const ReleaseAtExit&) = delete;
  ReleaseAtExit& operator=(const ReleaseAtExit&) = delete;
  ~ReleaseAtExit() {
    if (value_ != nullptr) release_json(*value_);
  }

 private:
  Json* value_;
};

}  // namespace tessary::mcp
