#include "tests/support/json_text.hpp"

#include <algorithm>

namespace tessary::testing {

void append_array_of(std::string& text, std::string_view element, std::size_t count) {
  // Without the comma after the last element.
  const std::size_t items = count == 0 ? 0 : count * (element.size() + 1) - 1;
  text.reserve(text.size() + items + 3);
  text += '[';
  if (count > 0) {
    const std::size_t start = text.size();
    text += element;
    text += ',';
    // Doubled rather than appended element by element: under the sanitizers, millions of small
    // appends were most of a test's time.
    while (text.size() - start < items) {
      const std::size_t have = text.size() - start;
      text.append(text, start, std::min(have, items - have));
    }
    text.resize(start + items);  // a single element has no comma
  }
  text += ']';
}

std::string array_of(std::string_view element, std::size_t count) {
  std::string text;
  append_array_of(text, element, count);
  return text;
}

}  // namespace tessary::testing
