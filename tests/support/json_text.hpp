#pragma once

// Large JSON texts for the tests of the size and value bounds.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessary::testing {

// Appends `count` copies of `element` as a JSON array to `text`, leaving room for one byte more
// (a line break) without a copy.
void append_array_of(std::string& text, std::string_view element, std::size_t count);
std::string array_of(std::string_view element, std::size_t count);

}  // namespace tessary::testing
