#pragma once

// What the Windows files of the platform layer share: text between the program's UTF-8 and the
// system's UTF-16, error descriptions, and Winsock's start.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessary::platform::detail {

// The UTF-16 form of well-formed UTF-8 text; nullopt for anything else, and for text holding a
// NUL, which a system call would take for its end.
std::optional<std::wstring> to_utf16(std::string_view text);
// The UTF-8 form of the system's UTF-16 text. An unpaired surrogate becomes its three-byte
// (WTF-8) form, which is not valid UTF-8: such text stays recognisable as not Unicode.
std::string to_utf8(std::wstring_view text);

// "<the system's description> (os error <code>)", in the system's language.
std::string error_text(DWORD code);

// Starts Winsock once for the process; false when it cannot be started. Every socket call of
// the platform layer comes after it.
bool start_winsock();

// The system handle behind a C runtime descriptor, or INVALID_HANDLE_VALUE.
HANDLE handle_of(int fd);

}  // namespace tessary::platform::detail
