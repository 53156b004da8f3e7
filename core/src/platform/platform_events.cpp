// The events' portable part: what their values are called.

#include "core/src/platform/platform_events.hpp"

#include <ostream>

namespace tessary::platform {

std::string_view to_string(Interest interest) {
  switch (interest) {
    case Interest::Read:
      return "Read";
    case Interest::Write:
      return "Write";
    case Interest::ReadWrite:
      return "ReadWrite";
  }
  return "Interest(?)";
}

std::ostream& operator<<(std::ostream& os, Interest interest) {
  return os << to_string(interest);
}

}  // namespace tessary::platform
