#include "core/src/json/json.hpp"

namespace tessary {

namespace {

// Adds to `count` at least the bytes of `value`'s compact text, up to `bytes`; true once there.
bool count_text(const Json& value, std::size_t bytes, std::size_t& count) {
  if (value.is_string()) {
    count += value.get_ref<const std::string&>().size() + 2;
  } else if (value.is_object()) {
    count += 2;
    for (auto member = value.begin(); member != value.end(); ++member) {
      count += member.key().size() + 4;  // quotes, colon, comma
      if (count >= bytes || count_text(*member, bytes, count)) return true;
    }
  } else if (value.is_array()) {
    count += 2;
    for (const Json& element : value) {
      ++count;  // comma
      if (count >= bytes || count_text(element, bytes, count)) return true;
    }
  } else {
    ++count;
  }
  return count >= bytes;
}

}  // namespace

bool text_reaches(const Json& value, std::size_t bytes) {
  std::size_t count = 0;
  return count_text(value, bytes, count);
}

}  // namespace tessary
