#pragma once

#include <string>
#include <string_view>

namespace tessary {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `c`, which callers keep to Unicode scalar values: nothing here
// refuses a surrogate or a value above U+10FFFF.
void append_utf8(std::string& out, char32_t c);

}  // namespace tessary
