#pragma once

// File-name syntax of local paths, as pure functions of the text.

#include <optional>
#include <string_view>

#include "core/src/platform/platform.hpp"

namespace tessary {

enum class PathSyntax { Posix, Windows };

inline constexpr PathSyntax kHostPathSyntax =
    platform::kWindowsPaths ? PathSyntax::Windows : PathSyntax::Posix;

// The path's last component: separators at the end and "." components do not count, nor does
// a Windows drive or share prefix. None when nothing is left or the last component is "..".
std::optional<std::string_view> final_component(std::string_view path, PathSyntax syntax);

// The text after the component's last ".", when it has a "." that is not its first character
// ("a.tar.gz" gives "gz", "a." the empty text, ".png" and "png" none).
std::optional<std::string_view> extension_of(std::string_view component);

}  // namespace tessary
