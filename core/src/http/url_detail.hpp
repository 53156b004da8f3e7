#pragma once

// Pieces shared by the URL parser's files; not part of the URL interface.

#include <optional>
#include <string>
#include <string_view>

namespace tessary::url::detail {

// The percent-encode sets that http(s) URLs use, each a superset of the C0 control set.
enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };

// Decodes UTF-8, each ill-formed subsequence becoming U+FFFD, as the Encoding Standard does.
std::u32string decode_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);

// Appends the UTF-8 bytes of `c`, each byte in `set` as "%XX".
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);
// Replaces every "%XX" with the byte it names; other bytes, stray "%" included, stay.
std::string percent_decode(std::string_view bytes);

// The serialised host (ASCII domain, dotted IPv4 or [IPv6]) of an http(s) URL's host text,
// or nullopt when it is not a valid host.
std::optional<std::string> parse_host(std::u32string_view input);

}  // namespace tessary::url::detail
