/*
 * Turns a Json value into compact text. append_value switches on the value's type and recurses
 * into arrays and objects. Strings go through append_json_string, which copies runs of plain bytes
 * whole and escapes only the bytes kNeedsEscape marks. Doubles go through append_json_double,
 * which gets the shortest round-trip digits from to_chars and lays them out itself: plain decimals
 * for exponents -5 to 15, exponent form otherwise. Null, binary and discarded values all come out
 * as "null".
 */
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/src/base/ascii.hpp"
#include "core/src/json/json.hpp"

namespace tessary {
namespace {

// The bytes written escaped: the quotation mark, the backslash and the controls below 0x20.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  // Indexed by the unsigned byte, so bytes from 0x80 up are never escaped and UTF-8 sequences are
  // copied unchanged.
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // 24 bytes hold any 64-bit integer: at most 20 digits unsigned, or 19 digits and a sign signed.
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

void append_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      const auto* members = value.get_ptr<const Json::object_t*>();
      out += '{';
      bool first = true;
      // The object is a std::map, so members come out in byte order of their keys.
      for (const auto& member : *members) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, member.first);
        out += ':';
        append_value(out, member.second);
      }
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      const auto* items = value.get_ptr<const Json::array_t*>();
      out += '[';
      bool first = true;
      for (const auto& item : *items) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string:
      append_json_string(out, *value.get_ptr<const Json::string_t*>());
      return;
    case nlohmann::json::value_t::boolean:
      out += *value.get_ptr<const Json::boolean_t*>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      append_integer(out, *value.get_ptr<const Json::number_integer_t*>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      append_integer(out, *value.get_ptr<const Json::number_unsigned_t*>());
      return;
    case nlohmann::json::value_t::number_float:
      append_json_double(out, *value.get_ptr<const Json::number_float_t*>());
      return;
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::binary:     // no JSON form
    case nlohmann::json::value_t::discarded:  // no JSON form
      break;
  }
  // Reached by null, and by binary and discarded values, which have no JSON form of their own.
  out += "null";
}

}  // namespace

std::string write_json(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

void append_json(std::string& out, const Json& value) {
  append_value(out, value);
}

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kNeedsEscape[c]) continue;
    // `run` is the index where the pending unescaped bytes start; they are flushed in one append
    // before the escape, and the tail after the loop.
    out.append(text.data() + run, i - run);
    run = i + 1;
    out += '\\';
    switch (c) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '\b':
        out += 'b';
        break;
      case '\t':
        out += 't';
        break;
      case '\n':
        out += 'n';
        break;
      case '\f':
        out += 'f';
        break;
      case '\r':
        out += 'r';
        break;
      default:
        out += "u00";
        out += ascii::kLowerHexDigits[c >> 4];
        out += ascii::kLowerHexDigits[c & 0xF];
        break;
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_json_double(std::string& out, double value) {
  // The reader never yields NaN or an infinity; one put in by a caller has no JSON form.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits, laid out here: to_chars alone would pick its own notation.
  char buf[40];
  // E.g. 1234.5 gives "1.2345e+03", and -0.00001 gives "-1e-05".
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));  // -d.ddde+XX
  std::size_t pos = 0;
  if (sci[pos] == '-') {
    out += '-';
    ++pos;
  }
  const std::size_t e_pos = sci.find('e');
  char digits[20];
  std::size_t count = 0;
  // The significand's digits without the point: "12345" with count 5 for 1234.5. A shortest
  // round-trip double has at most 17, so 20 is enough.
  for (std::size_t i = pos; i < e_pos; ++i) {
    if (sci[i] != '.') digits[count++] = sci[i];
  }
  int exponent = 0;
  // A leading '+' is skipped because from_chars does not accept it. "e+03" gives 3, "e-05" gives
  // -5.
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exponent);

  // Plain decimal form for magnitudes from 1e-5 up to just below 1e16.
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      // `whole` is the count of digits before the point: 1234.5 gives whole 4, written "1234.5".
      // 5.0 has one digit for one place, giving "5.0". 1e15 gives "1", fifteen zeros, then ".0".
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (count <= whole) {
        out.append(digits, count);
        out.append(whole - count, '0');
        out += ".0";
      } else {
        out.append(digits, whole);
        out += '.';
        out.append(digits + whole, count - whole);
      }
    } else {
      // E.g. 0.00001 (exponent -5, digits "1") gives "0." plus four zeros plus "1".
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, count);
    }
    return;
  }
  // E.g. 1e16 gives "1e+16" and 1.5e-6 gives "1.5e-6": the exponent is written without leading
  // zeros.
  out += digits[0];
  if (count > 1) {
    out += '.';
    out.append(digits + 1, count - 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  append_integer(out, std::abs(exponent));
}

}  // namespace tessary
