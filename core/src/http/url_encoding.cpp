/*
 * Converts between UTF-8 bytes and code points and applies percent-encoding for the URL parser.
 * The parser feeds code points to append_percent_encoded one at a time, and host parsing runs the
 * host text through percent_decode and decode_utf8. form_urlencode encodes name and value pairs by
 * its own byte rules.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/base/ascii.hpp"
#include "core/src/base/utf8.hpp"
#include "core/src/http/url.hpp"
#include "core/src/http/url_detail.hpp"

namespace tessary::url {
namespace detail {
namespace {

// Writes a byte as "%" and two upper-case hex digits, so 0x2F gives "%2F".
void append_escaped(std::string& out, unsigned char byte) {
  out += '%';
  out += ascii::kUpperHexDigits[byte >> 4];
  out += ascii::kUpperHexDigits[byte & 0xF];
}

bool in_set(unsigned char b, EncodeSet set) {
  // Controls, DEL and every non-ASCII byte belong to every set; the sets differ only in the
  // printable ASCII they add.
  if (b < 0x20 || b > 0x7E) return true;
  auto any_of = [b](std::string_view chars) {
    return chars.find(static_cast<char>(b)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::Fragment:
      return any_of(" \"<>`");
    case EncodeSet::SpecialQuery:
      return any_of(" \"#<>'");
    case EncodeSet::Path:
      return any_of(" \"#<>?^`{}");
    case EncodeSet::Userinfo:
      return any_of(" \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  // The range allowed for the next continuation byte, narrowed after E0, ED, F0 and F4 leads so
  // that overlong forms, surrogates and values past U+10FFFF fail, and reset after the first
  // continuation byte.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (byte <= 0x7F) {
        out += static_cast<char32_t>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x7;
      } else {
        out += U'\uFFFD';
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The byte that broke the sequence starts afresh.
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += U'\uFFFD';
      // The breaking byte is read again as a new lead, so C3 41 gives U+FFFD followed by "A".
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      out += code_point;
      code_point = 0;
      needed = seen = 0;
    }
  }
  // A sequence cut off by the end gives one U+FFFD for all of its bytes.
  if (needed != 0) out += U'\uFFFD';
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (c < 0x80) {
    auto byte = static_cast<unsigned char>(c);
    if (in_set(byte, set)) {
      append_escaped(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  // Every byte of a non-ASCII code point is escaped, whatever the set, so U+00E9 gives "%C3%A9".
  for (char b : bytes) append_escaped(out, static_cast<unsigned char>(b));
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Both hex digits must follow, so "a%4" and "%zz" stay as they are.
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      int high = ascii::hex_value(bytes[i + 1]);
      int low = ascii::hex_value(bytes[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>((high << 4) | low);
        i += 2;
        continue;
      }
    }
    out += bytes[i];
  }
  return out;
}

}  // namespace detail

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto append = [](std::string& out, std::string_view text) {
    for (char ch : text) {
      auto byte = static_cast<unsigned char>(ch);
      // Only ASCII letters, digits and "*-._" pass unchanged; a space becomes "+" and every other
      // byte is escaped, so "a b&c" gives "a+b%26c".
      bool kept = ascii::is_alnum(byte) || byte == '*' || byte == '-' || byte == '.' || byte == '_';
      if (kept) {
        out += ch;
      } else if (byte == ' ') {
        out += '+';
      } else {
        detail::append_escaped(out, byte);
      }
    }
  };
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i != 0) out += '&';
    append(out, pairs[i].first);
    out += '=';
    append(out, pairs[i].second);
  }
  return out;
}

}  // namespace tessary::url
