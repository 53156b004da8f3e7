#pragma once

#include <cstddef>

namespace tessary::testing {

// The threads of this process as the system counts them (/proc/self/status, or a snapshot of
// the threads on Windows); 0 when unknown.
std::size_t thread_count();

}  // namespace tessary::testing
