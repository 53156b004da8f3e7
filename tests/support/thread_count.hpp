#pragma once

#include <cstddef>

namespace tessary::testing {

// The threads of this process as the kernel counts them (/proc/self/status); 0 when unknown.
std::size_t thread_count();

}  // namespace tessary::testing
