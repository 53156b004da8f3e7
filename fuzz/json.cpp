// JSON reader and writer: what the reader accepts, the writer writes as text that the reader
// reads back to an identical value (same kinds, doubles by bits up to NaN, which the reader
// never yields), and writing that value again gives the same bytes.

#include "core/src/json/json.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/src/base/utf8.hpp"

namespace {

using tessary::Json;

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "json property broken: %s: %s\n", what, text.c_str());
  std::abort();
}

// nlohmann's == treats 1, 1u and 1.0 alike and -0.0 like 0.0; the round trip must not.
bool identical(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !identical(*x, *y)) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!identical(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      return x == y && std::signbit(x) == std::signbit(y);
    }
    default:
      return a == b;
  }
}

int depth(const Json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& member : value) {
    const int d = depth(member);
    if (d > deepest) deepest = d;
  }
  return deepest + 1;
}

bool has_nan(const Json& value) {
  if (value.is_number_float()) return std::isnan(value.get<double>());
  if (!value.is_structured()) return false;
  for (const auto& member : value) {
    if (has_nan(member)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto value = tessary::parse_json(input);
  if (!value) return 0;
  const std::string text(input);
  if (depth(*value) >= tessary::kJsonDepthLimit) fail("accepted too deep a value", text);
  if (has_nan(*value)) fail("read a NaN", text);

  const std::string written = tessary::write_json(*value);
  if (!tessary::is_valid_utf8(written)) fail("wrote ill-formed UTF-8", written);
  for (const char c : written) {
    if (static_cast<unsigned char>(c) < 0x20) fail("wrote a raw control byte", written);
  }
  const auto again = tessary::parse_json(written);
  if (!again) fail("cannot read what the writer wrote", written);
  if (!identical(*again, *value)) fail("read back to another value", written);
  if (tessary::write_json(*again) != written) fail("writing again changed the text", written);

  std::string appended = "[";
  tessary::append_json(appended, *value);
  if (appended.substr(1) != written) fail("append_json differs from write_json", written);
  return 0;
}
