/*
 * Turns the host text of an http(s) URL into its serialised form, following the URL Standard's
 * host parser. A bracketed host is parsed as IPv6 and written back in its shortest form. Any other
 * host is percent-decoded, mapped to ASCII by ICU's UTS #46 processing and checked for forbidden
 * characters, then read as IPv4 when its last label is numeric. The ICU converter is created once
 * and shared, and a failure at any step makes the whole host invalid.
 */
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/base/ascii.hpp"
#include "core/src/http/url_detail.hpp"

namespace tessary::url::detail {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

// Splits on every dot, so "a..b" gives "a", "" and "b", and "" gives one empty part; the result
// always has at least one element, which lets callers take back().
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// ---- IPv6 ----

using Ipv6 = std::array<std::uint16_t, 8>;

// Pieces are 16-bit hex groups of up to four digits, compress records the piece index where "::"
// stands, and a trailing dotted IPv4 part fills two pieces.
std::optional<Ipv6> parse_ipv6(std::u32string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    // A leading "::" counts as one piece, so "::1" stores 1 at index 1, and the move at the end
    // shifts it to index 7.
    compress = ++piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      // The colon after a piece is consumed with that piece, so a colon here is the second of a
      // "::"; a second "::" fails.
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && ascii::hex_value(at(pointer)) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(ascii::hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      // The dotted part fills two pieces, so it must start at piece 6 or earlier.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!ascii::is_digit(at(pointer))) return std::nullopt;
        while (ascii::is_digit(at(pointer))) {
          unsigned number = at(pointer) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A trailing single colon, as in "1:", fails.
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // The pieces after "::" move to the end and the gap stays zero, so "1::2" becomes 1, six zeros
    // and 2.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    // Only runs of two or more zeros qualify, and a later run of the same length does not displace
    // the first.
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before the run has already written its ":", so one more makes "::"; at the start
      // both are written. 1, six zeros and 1 gives "[1::1]".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string digits;
    // Lower-case hex without leading zeros; a zero piece outside the run is written as "0".
    for (unsigned v = address[i];; v >>= 4) {
      digits.insert(digits.begin(), ascii::kLowerHexDigits[v & 0xF]);
      if (v < 0x10) break;
    }
    out += digits;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- IPv4 ----

// Saturates far above 2^32, which every caller treats as too large.
constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;

// One part of an IPv4 host: "0x" or "0X" starts hex, a leading "0" with more digits after it means
// octal, and anything else is decimal; "0x" alone is 0, and "09" fails as octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = ascii::hex_value(static_cast<unsigned char>(c));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // Saturating keeps the multiplication from overflowing on long digit strings while the value
    // still exceeds every limit.
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

// A trailing dot is ignored, and the last label counts when it is all decimal digits or any valid
// number form. So "a.0x10" must parse as IPv4, and it fails there.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is allowed, as in "1.2.3.4."; any other empty part fails as a number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills the bytes the others leave: with three numbers it must be below 2^16,
  // and with one below 2^32.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- domains ----

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46() {
  // A function-local static, created once even when several threads make the first call; if the
  // open fails it stays null and every conversion fails.
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional, bidi and joiner checks on; hyphen, STD3 and DNS-length checks off.
    std::unique_ptr<UIDNA, IdnaCloser> made(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return idna.get();
}

// The error bits of the checks that the URL Standard turns off.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A label beginning with "xn--", in any letter case.
bool has_ace_label(std::string_view domain) {
  for (std::string_view label : split_dots(domain)) {
    if (label.size() >= 4 && ascii::to_lower(label[0]) == 'x' && ascii::to_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
  }
  return false;
}

// ICU 72's mapping data turns U+1E9E (capital sharp s) into "ss"; current UTS #46 data maps it
// to U+00DF, which the nontransitional pass keeps, and "ss" names another host.
std::string with_small_sharp_s(std::string domain) {
  constexpr std::string_view kCapital = "\xE1\xBA\x9E";
  constexpr std::string_view kSmall = "\xC3\x9F";
  for (std::size_t at = domain.find(kCapital); at != std::string::npos;
       at = domain.find(kCapital, at + kSmall.size())) {
    domain.replace(at, kCapital.size(), kSmall);
  }
  return domain;
}

std::optional<std::string> uts46_to_ascii(const std::string& domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
  // A first guess at the room needed; on overflow ICU returns the length it needs, and the single
  // retry uses exactly that.
  std::string result(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               result.data(), static_cast<int32_t>(result.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      result.resize(static_cast<std::size_t>(length));
      continue;
    }
    // ICU refuses an "xn--" label whose Punycode decodes to nothing or to ASCII only.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    result.resize(static_cast<std::size_t>(length));
    return result;
  }
  return std::nullopt;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  std::optional<std::string> result;
  if (is_ascii(domain) && !has_ace_label(domain)) {
    // All UTS #46 would do to such a domain is lower-case it.
    result = domain;
    for (char& c : *result) c = ascii::to_lower(c);
  } else {
    // An "xn--" label is decoded and checked like any other, even in an ASCII domain.
    result = uts46_to_ascii(with_small_sharp_s(domain));
  }
  // An empty result fails, as does one holding a control, space, DEL, non-ASCII byte or one of the
  // listed characters.
  if (!result || result->empty()) return std::nullopt;
  for (char ch : *result) {
    auto c = static_cast<unsigned char>(ch);
    bool forbidden = c <= 0x20 || c == 0x7F || c >= 0x80 ||
                     std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos;
    if (forbidden) return std::nullopt;
  }
  return result;
}

}  // namespace

std::optional<std::string> parse_host(std::u32string_view input) {
  if (!input.empty() && input.front() == '[') {
    // "[" needs a closing "]" at the end, and "[]" fails because it gives no pieces.
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // Escapes are decoded to bytes and the bytes read again as UTF-8, ill-formed sequences becoming
  // U+FFFD, so "%C3%A9" reaches the mapping as U+00E9.
  std::string domain = encode_utf8(decode_utf8(percent_decode(encode_utf8(input))));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // A numeric last label commits the host to IPv4: if that parse fails, the host is invalid rather
  // than kept as a domain.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace tessary::url::detail
