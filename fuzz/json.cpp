// JSON reader and writer: whatever reads must write as valid UTF-8 text that reads back to an
// equal value and writes again byte for byte the same.

#include "core/src/json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/src/utf8.hpp"

namespace {

void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "json property broken: %s: %s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto value = tessary::parse_json(input);
  if (!value) return 0;
  const std::string written = tessary::write_json(*value);
  if (!tessary::is_valid_utf8(written)) fail("written text is not UTF-8", written);
  const auto again = tessary::parse_json(written);
  if (!again) fail("written text does not read", written);
  if (*again != *value) fail("written text reads to another value", written);
  if (tessary::write_json(*again) != written) fail("second write differs", written);
  return 0;
}
