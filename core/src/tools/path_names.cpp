/*
 * Pure text functions that find a local path's last name and that name's extension. With Windows
 * syntax, backslash also separates and a drive or share prefix is removed before splitting; with
 * Posix syntax a backslash is an ordinary character.
 */
#include "core/src/tools/path_names.hpp"

#include "core/src/base/ascii.hpp"

namespace tessary {
namespace {

bool is_separator(char c, PathSyntax syntax) {
  return c == '/' || (syntax == PathSyntax::Windows && c == '\\');
}

// Drops the first component of `path` and the separators around it.
std::string_view skip_component(std::string_view path, PathSyntax syntax) {
  std::size_t i = 0;
  while (i < path.size() && !is_separator(path[i], syntax)) ++i;
  while (i < path.size() && is_separator(path[i], syntax)) ++i;
  return path.substr(i);
}

// The path without its Windows prefix: "C:", or "\\server\share" (also "\\?\C:" and "\\.\dev").
std::string_view strip_windows_prefix(std::string_view path) {
  constexpr PathSyntax kWin = PathSyntax::Windows;
  // Example: "C:x.png" leaves "x.png", and a bare "C:" leaves nothing.
  if (path.size() >= 2 && ascii::is_alpha(path[0]) && path[1] == ':') return path.substr(2);
  if (path.size() >= 2 && is_separator(path[0], kWin) && is_separator(path[1], kWin)) {
    std::string_view rest = path.substr(2);
    // Example: "\\?\C:\a\x.png" drops "?" and then "C:", leaving "a\x.png"; "\\server\share"
    // leaves the empty text.
    rest = skip_component(rest, kWin);  // server, "?" or "."
    return skip_component(rest, kWin);  // share, drive or device
  }
  return path;
}

}  // namespace

std::optional<std::string_view> final_component(std::string_view path, PathSyntax syntax) {
  if (syntax == PathSyntax::Windows) path = strip_windows_prefix(path);
  std::optional<std::string_view> last;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !is_separator(path[end], syntax)) ++end;
    const std::string_view component = path.substr(i, end - i);
    // Example, Posix: "a/b/./" yields "a", "b", "." and "", so the last kept is "b"; "a/.." ends
    // in ".." and gives none.
    if (!component.empty() && component != ".") last = component;
    // Steps past the separator; at the end of the text i goes past size, which ends the loop.
    i = end + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

std::optional<std::string_view> extension_of(std::string_view component) {
  const std::size_t dot = component.rfind('.');
  // dot == 0 is a name like ".png" whose only dot is its first character, which has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return component.substr(dot + 1);
}

}  // namespace tessary
