// The platform layer's portable part: what its values are called.

#include "core/src/platform/platform.hpp"

#include <ostream>

namespace tessary::platform {

// Each FileReadFailure maps to its enumerator's name. A value outside the enum falls through to
// "?".
std::string_view to_string(FileReadFailure failure) {
  switch (failure) {
    case FileReadFailure::NotRegular:
      return "NotRegular";
    case FileReadFailure::OpenFailed:
      return "OpenFailed";
    case FileReadFailure::ReadFailed:
      return "ReadFailed";
    case FileReadFailure::LongerThanReported:
      return "LongerThanReported";
    case FileReadFailure::OverCap:
      return "OverCap";
    case FileReadFailure::OutOfMemory:
      return "OutOfMemory";
  }
  return "?";
}

// The stream form prints the same name as to_string.
std::ostream& operator<<(std::ostream& os, FileReadFailure failure) {
  return os << to_string(failure);
}

// Builds the "<text> (os error <number>)" form from the error_code's message and its numeric
// value.
std::string error_code_text(const std::error_code& code) {
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

// Each NameLookupFailure maps to its enumerator's name, with "?" for any value outside the enum.
std::string_view to_string(NameLookupFailure failure) {
  switch (failure) {
    case NameLookupFailure::NoSuchName:
      return "NoSuchName";
    case NameLookupFailure::NoAnswer:
      return "NoAnswer";
    case NameLookupFailure::Failed:
      return "Failed";
    case NameLookupFailure::OutOfMemory:
      return "OutOfMemory";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, NameLookupFailure failure) {
  return os << to_string(failure);
}

}  // namespace tessary::platform
