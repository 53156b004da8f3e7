#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "core/src/base/ascii.hpp"
#include "core/src/base/utf8.hpp"
#include "core/src/json/json.hpp"

namespace tessary {
namespace {

// One pass over the text; open containers live on an explicit stack so that nesting depth never
// touches the C++ stack.
class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Whether reading stopped at the value budget, whatever the text held beyond it.
  bool over_budget() const { return values_ > kJsonValueLimit; }

  // True when the whole text is one value, now in `root`. May throw std::bad_alloc, leaving
  // `root` partly built.
  bool read(Json& root) {
    Json* slot = &root;  // where the next value goes
    skip_space();
    for (;;) {
      if (!read_value(*slot)) return false;
      // A value just finished: close containers or move to the next slot.
      for (;;) {
        skip_space();
        if (stack_.empty()) return p_ == end_;
        Json& top = *stack_.back();
        if (p_ == end_) return false;
        const char c = *p_++;
        if (top.is_array()) {
          if (c == ']') {
            stack_.pop_back();
            continue;
          }
          if (c != ',') return false;
          skip_space();
          slot = &next_element(top);
        } else {
          if (c == '}') {
            stack_.pop_back();
            continue;
          }
          if (c != ',') return false;
          skip_space();
          slot = member_slot(top);
          if (slot == nullptr) return false;
        }
        break;
      }
    }
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  static Json& next_element(Json& array) {
    auto* items = array.get_ptr<Json::array_t*>();
    return items->emplace_back();
  }

  // Reads `"key":` and returns the member's slot; a later duplicate key reuses (replaces) it.
  Json* member_slot(Json& object) {
    if (p_ == end_ || *p_ != '"' || !read_string(key_)) return nullptr;
    skip_space();
    if (p_ == end_ || *p_ != ':') return nullptr;
    ++p_;
    skip_space();
    auto* members = object.get_ptr<Json::object_t*>();
    return &(*members)[key_];
  }

  bool open(Json& slot, Json container) {
    if (stack_.size() + 1 >= static_cast<std::size_t>(kJsonDepthLimit)) return false;
    slot = std::move(container);
    stack_.push_back(&slot);
    return true;
  }

  // Reads a scalar into `slot`, or opens a container and points `slot` at its first member.
  // Returns with `slot` filled by a complete value, or with a container just opened and empty
  // (then the closing bracket has been consumed) or its first slot read.
  bool read_value(Json& slot) {
    Json* target = &slot;
    for (;;) {
      if (p_ == end_ || ++values_ > kJsonValueLimit) return false;
      switch (*p_) {
        case '[': {
          ++p_;
          if (!open(*target, Json::array())) return false;
          skip_space();
          if (p_ != end_ && *p_ == ']') {
            ++p_;
            stack_.pop_back();
            return true;
          }
          target = &next_element(*target);
          continue;
        }
        case '{': {
          ++p_;
          if (!open(*target, Json::object())) return false;
          skip_space();
          if (p_ != end_ && *p_ == '}') {
            ++p_;
            stack_.pop_back();
            return true;
          }
          target = member_slot(*target);
          if (target == nullptr) return false;
          continue;
        }
        case '"': {
          std::string text;
          if (!read_string(text)) return false;
          *target = std::move(text);
          return true;
        }
        case 't':
          return read_literal("true", *target, Json(true));
        case 'f':
          return read_literal("false", *target, Json(false));
        case 'n':
          return read_literal("null", *target, Json(nullptr));
        default:
          return read_number(*target);
      }
    }
  }

  bool read_literal(std::string_view word, Json& slot, Json value) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    slot = std::move(value);
    return true;
  }

  bool read_number(Json& slot) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return false;
    const char* int_start = p_;
    if (*p_ == '0') {
      ++p_;
    } else if (ascii::is_digit(*p_)) {
      while (p_ != end_ && ascii::is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    const char* int_end = p_;
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !ascii::is_digit(*p_)) return false;
      while (p_ != end_ && ascii::is_digit(*p_)) ++p_;
      integral = false;
    }
    const char* exp_start = p_;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !ascii::is_digit(*p_)) return false;
      while (p_ != end_ && ascii::is_digit(*p_)) ++p_;
      integral = false;
    }

    if (integral) {
      if (!negative) {
        std::uint64_t u = 0;
        if (std::from_chars(start, p_, u).ec == std::errc()) {
          slot = u;
          return true;
        }
      } else if (!(int_end - int_start == 1 && *int_start == '0')) {  // -0 is a double
        std::int64_t i = 0;
        if (std::from_chars(start, p_, i).ec == std::errc()) {
          slot = i;
          return true;
        }
      }
    }

    double d = 0;
    const auto result = std::from_chars(start, p_, d);
    if (result.ec == std::errc::result_out_of_range) {
      // Too large has no JSON form to be written back in; too small is a (signed) zero.
      if (magnitude_at_least_one(int_start, int_end, exp_start)) return false;
      d = negative ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || result.ptr != p_) {
      return false;
    }
    slot = d;
    return true;
  }

  // For a number from_chars found out of range: true when its value is at least 1 (overflow),
  // false when below 1 (underflow). Digits and exponent are already checked.
  bool magnitude_at_least_one(const char* int_start, const char* int_end, const char* exp_start) {
    std::int64_t position = 0;  // decimal exponent of the first significant digit, plus one
    if (*int_start != '0') {
      position = int_end - int_start;
    } else {
      const char* q = int_end;
      if (q != exp_start && *q == '.') ++q;
      const char* first = q;
      while (q != exp_start && *q == '0') ++q;
      position = -(q - first);
    }
    std::int64_t exponent = 0;
    if (exp_start != p_) {
      const char* q = exp_start + 1;
      bool exp_negative = false;
      if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
      constexpr std::int64_t kCap = std::int64_t{1} << 40;  // far past any double's range
      for (; q != p_; ++q) {
        exponent = exponent * 10 + (*q - '0');
        if (exponent > kCap) {
          exponent = kCap;
          break;
        }
      }
      if (exp_negative) exponent = -exponent;
    }
    return position + exponent > 0;
  }

  bool read_string(std::string& out) {
    ++p_;  // the opening quote
    out.clear();
    for (;;) {
      const char* run = p_;
      unsigned char high = 0;
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        high |= c;
        ++p_;
      }
      // A run ends on an ASCII byte, so a multi-byte sequence can never straddle two runs.
      if ((high & 0x80) != 0 && !is_valid_utf8(std::string_view(run, p_ - run))) return false;
      out.append(run, p_);
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '"') return true;
      if (c != '\\' || p_ == end_) return false;  // raw control character, or a cut escape
      switch (*p_++) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!read_hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return false;
      }
    }
  }

  bool read_hex4(std::uint32_t& cp) {
    if (end_ - p_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = ascii::hex_value(p_[i]);
      if (v < 0) return false;
      cp = (cp << 4) | static_cast<std::uint32_t>(v);
    }
    p_ += 4;
    return true;
  }

  const char* p_;
  const char* end_;
  std::vector<Json*> stack_;
  std::string key_;
  std::size_t values_ = 0;
};

}  // namespace

std::string_view to_string(JsonFault fault) {
  switch (fault) {
    case JsonFault::None:
      return "None";
    case JsonFault::Syntax:
      return "Syntax";
    case JsonFault::TooManyValues:
      return "TooManyValues";
    case JsonFault::OutOfMemory:
      return "OutOfMemory";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, JsonFault fault) {
  return os << to_string(fault);
}

std::optional<Json> parse_json(std::string_view text, JsonFault& fault) {
  Json root;
  Reader reader(text);
  try {
    if (reader.read(root)) {
      fault = JsonFault::None;
      return root;
    }
    fault = reader.over_budget() ? JsonFault::TooManyValues : JsonFault::Syntax;
  } catch (const std::bad_alloc&) {
    // The partial value is dropped like any other unreadable text.
    fault = JsonFault::OutOfMemory;
  }
  release_json(root);
  return std::nullopt;
}

std::optional<Json> parse_json(std::string_view text) {
  JsonFault fault = JsonFault::None;
  return parse_json(text, fault);
}

}  // namespace tessary
