#pragma once

// Why an exchange gave no answer. The REST layer treats every reason alike; the reason is there
// for tests and diagnostics.

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace tessary::http {

enum class TransportError : std::uint8_t {
  InvalidUrl,          // the URL does not parse, or its scheme is not http(s)
  LibraryUnavailable,  // libcurl could not be loaded
  SetupFailed,         // the library refused an option or a header of the request
  ProxyFailed,         // the proxy could not be resolved, reached or used
  ConnectFailed,       // the host's name did not resolve, or no connection was made
  TlsVerification,     // the server's certificate or name did not verify
  TlsFailed,           // the TLS handshake failed otherwise
  Timeout,             // the exchange's total timeout ran out
  AnswerTooLarge,      // an answer's body would exceed kMaxAnswerBytes
  TooManyRedirects,    // a redirect past the tenth
  TransferFailed,      // the exchange broke off otherwise: closed early, a malformed answer, ...
  OutOfMemory,
};

std::string_view to_string(TransportError error);
std::ostream& operator<<(std::ostream& os, TransportError error);

}  // namespace tessary::http
