#pragma once

// The one certificate store that every HTTPS connection verifies against.

#include <openssl/types.h>

namespace tessary::http::detail {

// The process-wide store of the built-in roots, parsed on first use; never freed. Null only
// when OpenSSL could not allocate it.
X509_STORE* shared_trust_store();
// Whether the store has been parsed: its first use takes tens of milliseconds.
bool trust_store_built();

}  // namespace tessary::http::detail
