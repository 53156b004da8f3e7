// Upload naming: for any path, the final component under both path syntaxes, its extension,
// the media type guessed from it, and the escaped file name in the multipart part header.
// The escape must undo to the original name, and the part header must keep its shape.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/rest/upload_file.hpp"
#include "core/src/tools/media_types.hpp"
#include "core/src/tools/multipart.hpp"
#include "core/src/tools/path_names.hpp"

namespace {

using tessary::PathSyntax;

// Prints at most `text.size()` bytes, since the view need not be null-terminated, then aborts for
// the fuzzer.
[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "upload naming broken: %s: %.*s\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

// Under Windows syntax both slashes separate components; under POSIX syntax only '/' does.
bool is_separator(char c, PathSyntax syntax) {
  return c == '/' || (syntax == PathSyntax::Windows && c == '\\');
}

// The last component of a plain split, "." and empty ones skipped; ".." names nothing.
std::optional<std::string_view> last_posix_component(std::string_view path) {
  std::optional<std::string_view> last;
  while (!path.empty()) {
    const std::size_t end = path.find('/');
    const std::string_view component = path.substr(0, end);
    // Empty components, from doubled or trailing slashes, and "." never become the last name.
    if (!component.empty() && component != ".") last = component;
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
  }
  // A last component of ".." means no name. Examples: "a/b/.." gives nullopt, "a/./" gives "a",
  // and "" or "/" gives nullopt because nothing was kept.
  if (last == "..") return std::nullopt;
  return last;
}

// A nullopt result passes unchecked. Any name returned must be a real name, lie inside the path's
// own bytes, and hold no separator of the syntax used.
void check_component(std::string_view path, PathSyntax syntax) {
  const auto name = tessary::final_component(path, syntax);
  if (!name) return;
  if (name->empty() || *name == "." || *name == "..") fail("not a name", path);
  const char* const begin = path.data();
  // Comparing pointers checks that the name is a view into `path` itself rather than a copy.
  if (name->data() < begin || name->data() + name->size() > begin + path.size()) {
    fail("name outside the path", path);
  }
  for (const char c : *name) {
    if (is_separator(c, syntax)) fail("separator in the name", path);
  }
}

// Only ASCII letters change, so the result does not depend on a locale and every other byte passes
// through unchanged.
std::string to_ascii_case(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Checks that an extension exists exactly when there is a last dot after position 0, and that it
// is the text after that dot. Examples: ".bashrc" has none, "a.tar.gz" gives "gz", "a." gives an
// empty one. Returns the guessed type for the part check.
std::string check_media_type(std::string_view component) {
  const auto extension = tessary::extension_of(component);
  const std::size_t dot = component.rfind('.');
  if (extension.has_value() != (dot != std::string_view::npos && dot > 0)) {
    fail("extension presence", component);
  }
  if (extension && *extension != component.substr(dot + 1)) fail("extension text", component);

  const std::string_view type = tessary::media_type_for_extension(extension);
  if (!tessary::is_valid_media_type(type)) fail("guessed type does not parse", type);
  if (to_ascii_case(type, false) != type) fail("guessed type not lower case", type);
  // No extension, or an empty one as in "a.", must give the octet-stream type.
  if (!extension || extension->empty()) {
    if (type != tessary::kOctetStream) fail("no extension but a type", component);
  } else {
    const std::string upper = to_ascii_case(*extension, true);
    const std::string lower = to_ascii_case(*extension, false);
    // The guess must not change when the extension is written in all upper or all lower case.
    if (tessary::media_type_for_extension(upper) != type ||
        tessary::media_type_for_extension(lower) != type) {
      fail("type depends on letter case", component);
    }
  }
  return std::string(type);
}

// Reads the escaped name back as a quoted-string body: a backslash takes the next byte as it
// is, no quote or bare backslash may stand alone, and line breaks go as %0D and %0A.
void check_escape(std::string_view name) {
  const std::string escaped = tessary::escape_file_name(name);
  std::string undone;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == '\\') {
      // A backslash must always be followed by the byte it escapes.
      if (++i == escaped.size()) fail("escape at the end", escaped);
      const char next = escaped[i];
      // Only a backslash and a double quote may be escaped; any other escaped byte fails.
      if (next != '\\' && next != '"') fail("needless escape", escaped);
      undone += next;
    } else if (c == '"' || c == '\r' || c == '\n') {
      fail("unescaped special byte", escaped);
    } else {
      undone += c;
    }
  }
  // The expected read-back is the name with CR and LF replaced by %0D and %0A and every other byte
  // kept. Example: `a"` followed by CR must read back as `a"%0D`.
  std::string expected;
  for (const char c : name) {
    if (c == '\r') {
      expected += "%0D";
    } else if (c == '\n') {
      expected += "%0A";
    } else {
      expected += c;
    }
  }
  if (undone != expected) fail("escape does not undo", escaped);
}

// Builds a one-file multipart body with the fuzz input as its contents. The chunks joined must
// match the reported size and equal the exact expected text of the single part.
void check_part(std::string_view name, const std::string& type, std::string_view bytes) {
  // A fixed boundary makes the expected head and tail exact strings.
  const std::string boundary(67, 'b');
  tessary::http::Body body = tessary::multipart_body(
      boundary, {tessary::UploadFile{std::string(name), std::string(bytes), type}});
  std::string text;
  for (const std::string& chunk : body.chunks) text += chunk;
  if (body.size() != text.size()) fail("body size", name);
  // The part is expected under the field name "files", with the escaped file name quoted and the
  // guessed type as its Content-Type.
  const std::string head =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" +
      tessary::escape_file_name(name) + "\"\r\nContent-Type: " + type + "\r\n\r\n";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  if (text != head + std::string(bytes) + tail) fail("part layout", name);
  // The header value must carry the same boundary as the body.
  if (body.content_type != "multipart/form-data; boundary=" + boundary) {
    fail("content type", body.content_type);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  check_component(path, PathSyntax::Posix);
  check_component(path, PathSyntax::Windows);
  // Under POSIX syntax the library's answer must equal the plain split's, including nullopt for no
  // name.
  if (tessary::final_component(path, PathSyntax::Posix) != last_posix_component(path)) {
    fail("posix final component differs from a plain split", path);
  }
  check_escape(path);

  // The media type and part checks use the host's own path syntax.
  const auto name = tessary::final_component(path, tessary::kHostPathSyntax);
  if (!name) return 0;
  const std::string type = check_media_type(*name);
  // The whole input doubles as the file's bytes, so binary contents are tried as well.
  check_part(*name, type, path);
  return 0;
}
