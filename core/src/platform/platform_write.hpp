#pragma once

// Gathered writes: many pieces leave with as few system calls as the system allows.

#include <cstddef>
#include <span>
#include <string>

namespace tessary::platform {

// Writes all `pieces`, in order and whole; a non-blocking `fd` that is full is waited for. `calls`
// grows by the number of write calls made. On failure `error` receives the operating system's
// description, and an unknown part of the pieces may have been written.
bool write_gathered(int fd, std::span<const std::string> pieces, std::size_t& calls,
                    std::string& error);

}  // namespace tessary::platform
