#pragma once

// Force-included into the Windows core tests (tests/windows.cmake): the POSIX calls of the
// environment and of temporary folders that the tests make, over the Windows ones, so that the
// tests read the same on both systems.

#include <direct.h>
#include <stdlib.h>
#include <windows.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>

// Old 16-bit pointer words, empty macros that would swallow the tests' own names.
#undef near
#undef far

namespace tessary::testing::detail {

// UTF-8 in UTF-16. A byte that is not part of well-formed UTF-8 becomes an unpaired surrogate
// (U+DC80 to U+DCFF), so that text which is not Unicode stays so in the Windows environment.
inline std::wstring to_wide(std::string_view text) {
  std::wstring out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int extra = lead < 0x80                    ? 0
                      : lead >= 0xC2 && lead <= 0xDF ? 1
                      : lead >= 0xE0 && lead <= 0xEF ? 2
                      : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                     : -1;
    char32_t code = extra <= 0 ? lead : lead & (0x3F >> extra);
    bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size() + (extra == 0);
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    const char32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : extra == 3 ? 0x10000 : 0;
    valid = valid && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      out.push_back(static_cast<wchar_t>(0xDC00 | lead));
      ++i;
      continue;
    }
    if (code < 0x10000) {
      out.push_back(static_cast<wchar_t>(code));
    } else {
      out.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

}  // namespace tessary::testing::detail

// Both copies of the environment: the system's block, which the platform layer reads, and the C
// runtime's, which getenv reads.
inline int setenv(const char* name, const char* value, int overwrite) {
  const std::wstring wide_name = tessary::testing::detail::to_wide(name);
  if (overwrite == 0 && ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0) != 0) return 0;
  const std::wstring wide_value = tessary::testing::detail::to_wide(value);
  // An empty value removes the C runtime's copy; the system's block holds it empty.
  (void)::_wputenv((wide_name + L"=" + wide_value).c_str());
  return ::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str()) ? 0 : -1;
}

inline int unsetenv(const char* name) {
  const std::wstring wide_name = tessary::testing::detail::to_wide(name);
  (void)::_wputenv((wide_name + L"=").c_str());
  ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
  return 0;
}

// Replaces the trailing "XXXXXX" of `pattern` and makes that folder; null when none could be made.
inline char* mkdtemp(char* pattern) {
  const std::size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) return nullptr;
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = length - 6; i < length; ++i) pattern[i] = kLetters[random() % 36];
    if (::_mkdir(pattern) == 0) return pattern;
  }
  return nullptr;
}
