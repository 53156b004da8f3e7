#pragma once

// The upload_image tool: the paths checked and read whole, then one multipart POST.

#include <string>
#include <string_view>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/platform/platform.hpp"
#include "core/src/rest/error.hpp"
#include "core/src/rest/rest_client.hpp"

namespace tessary {

// "Image not found: " followed by the path unchanged.
std::string image_not_found_message(std::string_view path);

// The bytes of a whole-file read; the image-not-found error when the file could not be opened
// or read; the platform error when it yielded more than it may (or than memory holds).
Expected<std::string> map_image_read_error(platform::FileRead read, std::string_view path);

// The string "id" of each object element, in order; every other element is skipped.
std::vector<std::string> collect_image_ids(const Json& images);

// Every element of "paths", checked and read in order; the first failure is the outcome.
Expected<std::vector<UploadFile>> read_upload_files(const Json& arguments);

// The whole tool: the files, the upload, and {"image_ids": [...]}. The client and the arguments
// must outlive the task.
runtime::Task<Outcome> upload_image(const RestClient& client, const Json& arguments);

}  // namespace tessary
