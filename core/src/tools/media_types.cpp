/*
 * Maps a file extension to a media type by binary search of a table that must stay sorted by
 * extension; the key is lower-cased first, and a missing, empty or unlisted extension gives
 * kOctetStream.
 */
#include "core/src/tools/media_types.hpp"

#include <algorithm>
#include <string>

#include "core/src/base/ascii.hpp"

namespace tessary {

std::string_view media_type_for_extension(std::optional<std::string_view> extension) {
  if (!extension || extension->empty()) return kOctetStream;
  std::string key(*extension);
  for (char& c : key) c = ascii::to_lower(c);
  const detail::MediaTypeEntry* begin = detail::kMediaTypeTable;
  const detail::MediaTypeEntry* end = begin + detail::kMediaTypeTableSize;
  const auto* it =
      std::lower_bound(begin, end, key, [](const detail::MediaTypeEntry& e, const std::string& k) {
        return e.extension < std::string_view(k);
      });
  // lower_bound gives the first entry not below the key, so the equality test is what turns a near
  // miss into kOctetStream.
  if (it == end || it->extension != key) return kOctetStream;
  return it->type;
}

}  // namespace tessary
