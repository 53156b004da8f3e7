#pragma once

// The built-in public root certificates: a PEM bundle embedded when the project is built.

#include <cstddef>

namespace tessary::http::detail {

extern const unsigned char kRootCertificatesPem[];
extern const std::size_t kRootCertificatesPemSize;

}  // namespace tessary::http::detail
