/*
 * Checks and writes UTF-8 byte by byte. The validator reads a lead byte, decides from it how many
 * continuation bytes follow and what range the second byte may take, then checks any remaining
 * bytes for the 10xxxxxx pattern. The encoder chooses one to four bytes by the code point's range.
 */
#include "core/src/base/utf8.hpp"

#include <cstdint>

namespace tessary {

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra = 0;
    // The special lead bytes narrow this range, which rules out overlong forms, surrogates and
    // values above U+10FFFF.
    std::uint32_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c == 0xE0) {
      extra = 2, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      extra = 2;
    } else if (c == 0xED) {
      extra = 2, hi = 0x9F;  // excludes the surrogates
    } else if (c == 0xF0) {
      extra = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      extra = 3;
    } else if (c == 0xF4) {
      extra = 3, hi = 0x8F;
    } else {
      // C0, C1 and F5 to FF never start a sequence, and neither does a lone continuation byte from
      // 80 to BF.
      return false;
    }
    // end - p counts the lead byte too, so E2 82 at the very end gives 2 <= 2 and fails.
    if (end - p <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    // The range check on the second byte already implies its 10 prefix, so the loop starts at the
    // third byte.
    for (int i = 2; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += extra + 1;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 gives C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // U+1F600 gives F0 9F 98 80.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace tessary
