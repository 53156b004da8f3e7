/*
 * Maps each TransportError to its enumerator's name as text, and streams that text, so logs and
 * test failures show the reason by name.
 */
#include "core/src/http/transport_error.hpp"

#include <ostream>

namespace tessary::http {

std::string_view to_string(TransportError error) {
  switch (error) {
    case TransportError::InvalidUrl:
      return "InvalidUrl";
    case TransportError::LibraryUnavailable:
      return "LibraryUnavailable";
    case TransportError::SetupFailed:
      return "SetupFailed";
    case TransportError::ProxyFailed:
      return "ProxyFailed";
    case TransportError::ConnectFailed:
      return "ConnectFailed";
    case TransportError::TlsVerification:
      return "TlsVerification";
    case TransportError::TlsFailed:
      return "TlsFailed";
    case TransportError::Timeout:
      return "Timeout";
    case TransportError::AnswerTooLarge:
      return "AnswerTooLarge";
    case TransportError::TooManyRedirects:
      return "TooManyRedirects";
    case TransportError::TransferFailed:
      return "TransferFailed";
    case TransportError::OutOfMemory:
      return "OutOfMemory";
  }
  // Reached only for a value outside the enumerators, such as an unlisted std::uint8_t cast to
  // TransportError; every named value returns inside the switch.
  return "?";
}

std::ostream& operator<<(std::ostream& os, TransportError error) {
  return os << to_string(error);
}

}  // namespace tessary::http
