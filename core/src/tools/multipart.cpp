/*
 * Builds the parts of a multipart/form-data upload: a random boundary, file names escaped for a
 * quoted header value, a syntax check of media types, and the body as a list of chunks, so file
 * bytes are moved into it rather than copied.
 */
#include "core/src/tools/multipart.hpp"

#include <array>
#include <cstdint>

#include "core/src/base/ascii.hpp"
#include "core/src/platform/platform.hpp"

namespace tessary {
namespace {

bool is_token_char(char c) {
  if (ascii::is_alnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Consumes a non-empty token at the front of `text`.
bool take_token(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_token_char(text[n])) ++n;
  text.remove_prefix(n);
  return n > 0;
}

}  // namespace

std::optional<std::string> make_boundary() {
  std::array<std::uint64_t, 4> values{};
  if (!platform::secure_random(values.data(), sizeof values)) return std::nullopt;
  std::string boundary;
  // Four groups of 16 hex digits plus three dashes make 67 characters.
  boundary.reserve(67);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) boundary += '-';
    // Shifts 60, 56, ..., 0 pick the value's sixteen nibbles, most significant first, each
    // indexing kLowerHexDigits.
    for (int shift = 60; shift >= 0; shift -= 4)
      boundary += ascii::kLowerHexDigits[(values[i] >> shift) & 0xF];
  }
  return boundary;
}

std::string escape_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    // A raw line break would end the part's header line there, whatever stands before it.
    if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      // Example: a"b\c becomes a\"b\\c, which stays one quoted value.
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
  }
  return out;
}

bool is_valid_media_type(std::string_view text) {
  // Example: "image/png" passes; "image" fails for want of "/", "image/ png" because the subtype
  // token is empty, and "image/png x" because text other than ";" follows.
  if (!take_token(text) || text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  if (!take_token(text)) return false;
  // Parameters are not checked further: the built-in table has none.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text.empty() || text.front() == ';';
}

http::Body multipart_body(const std::string& boundary, std::vector<UploadFile> files) {
  http::Body body;
  body.content_type = "multipart/form-data; boundary=" + boundary;
  if (files.empty()) return body;
  // At most a head and a bytes chunk per file plus the closing delimiter.
  body.chunks.reserve(files.size() * 2 + 1);
  std::string pending;  // the CR LF that ends the previous part
  for (UploadFile& file : files) {
    // Each head begins with the CR LF left by the previous part, so every delimiter starts on a
    // line of its own; for the first file pending is still empty.
    std::string head = std::move(pending);
    head += "--";
    head += boundary;
    head += "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"";
    head += escape_file_name(file.file_name);
    head += "\"\r\nContent-Type: ";
    head += file.mime_type;
    head += "\r\n\r\n";
    body.chunks.push_back(std::move(head));
    // An empty file adds no chunk: its head is followed directly by the next delimiter's CR LF.
    if (!file.bytes.empty()) body.chunks.push_back(std::move(file.bytes));
    pending = "\r\n";
  }
  // With two files the chunks are head1, bytes1, CR LF + head2, bytes2, then CR LF "--" boundary
  // "--" CR LF.
  std::string tail = std::move(pending);
  tail += "--";
  tail += boundary;
  tail += "--\r\n";
  body.chunks.push_back(std::move(tail));
  return body;
}

}  // namespace tessary
