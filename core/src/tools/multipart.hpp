#pragma once

// The multipart/form-data body of an image upload.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/http/http_client.hpp"
#include "core/src/rest/upload_file.hpp"

namespace tessary {

// Four 64-bit values from the secure random source, each as 16 lower-case hex digits, joined
// by "-" (67 characters); nullopt when the source fails.
std::optional<std::string> make_boundary();

// The file name for a quoted header value: a backslash before each backslash and quote, CR as
// "%0D" and LF as "%0A".
std::string escape_file_name(std::string_view name);

// True when `text` is type "/" subtype, both HTTP tokens, optionally followed by parameters.
bool is_valid_media_type(std::string_view text);

// The form with one "files" part per file, in order; the file buffers move into the chunks.
// No files give an empty body. The content type names the boundary.
http::Body multipart_body(const std::string& boundary, std::vector<UploadFile> files);

}  // namespace tessary
