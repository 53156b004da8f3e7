/*
 * Implements the upload_image tool, which reads every path listed in the arguments and sends all
 * the files in one multipart POST, returning the ids the server assigns. read_upload_files walks
 * "paths" in order and stops at the first failure. For each path, read_upload_file checks that it
 * is a regular file, reads it whole through map_image_read_error, names it by its final component
 * and picks a media type from its extension. upload_image runs those reads through
 * runtime::off_worker. It then awaits RestClient::upload_images, which posts to /v1/images, and
 * wraps the ids collect_image_ids extracts in {"image_ids": [...]}.
 */
#include "core/src/tools/upload.hpp"

#include <cstddef>
#include <optional>
#include <utility>
#include <variant>

#include "core/src/platform/platform.hpp"
#include "core/src/rest/arguments.hpp"
#include "core/src/runtime/blocking_pool.hpp"
#include "core/src/tools/media_types.hpp"
#include "core/src/tools/multipart.hpp"
#include "core/src/tools/path_names.hpp"

namespace tessary {
namespace {

// A file whose metadata reports no size (/proc/self/pagemap reads on for terabytes) is read up
// to this many bytes; one that yields more is refused.
constexpr std::size_t kUnsizedFileCap = std::size_t{64} << 20;

// Failing to find, open, read or name a file all produce this same invalid-argument error, so the
// caller cannot tell those cases apart.
ApiError image_not_found(std::string_view path) {
  return ApiError::invalid_args(image_not_found_message(path));
}

// One path, tested, read and named; a path with no final component cannot be named.
Expected<UploadFile> read_upload_file(const std::string& path) {
  // An embedded NUL would make the system call see a shorter, different path.
  if (path.find('\0') != std::string::npos || !platform::is_regular_file(path)) {
    return image_not_found(path);
  }
  // A read that still reports NotRegular, OpenFailed or ReadFailed after the regular-file test
  // also becomes image-not-found.
  Expected<std::string> bytes =
      map_image_read_error(platform::read_whole_file(path, kUnsizedFileCap), path);
  if (!bytes) return std::move(bytes).error();
  // The name is derived only after the whole file is read, so a path that cannot be named still
  // costs a full read before it is refused.
  const std::optional<std::string_view> name = final_component(path, kHostPathSyntax);
  if (!name) return image_not_found(path);
  return UploadFile{std::string(*name), std::move(bytes).value(),
                    std::string(media_type_for_extension(extension_of(*name)))};
}

}  // namespace

std::string image_not_found_message(std::string_view path) {
  std::string message = "Image not found: ";
  message.append(path);
  return message;
}

// The variant holds either the bytes or a failure kind; the bytes are moved out rather than
// copied.
Expected<std::string> map_image_read_error(platform::FileRead read, std::string_view path) {
  if (auto* bytes = std::get_if<std::string>(&read)) return std::move(*bytes);
  switch (std::get<platform::FileReadFailure>(read)) {
    case platform::FileReadFailure::NotRegular:
    case platform::FileReadFailure::OpenFailed:
    case platform::FileReadFailure::ReadFailed:
      return image_not_found(path);
    // These cases mean the file exists but yielded too much or could not be held in memory, so
    // they fall through to a server error instead of image-not-found.
    case platform::FileReadFailure::LongerThanReported:
    case platform::FileReadFailure::OverCap:
    case platform::FileReadFailure::OutOfMemory:
      break;
  }
  return ApiError::server_error();
}

// A non-array yields an empty list; for example [{"id":"a"},{"id":3},{}] yields just ["a"].
std::vector<std::string> collect_image_ids(const Json& images) {
  std::vector<std::string> ids;
  if (!images.is_array()) return ids;
  for (const Json& image : images) {
    const Json* id = find_member(image, "id");
    if (id != nullptr && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

Expected<std::vector<UploadFile>> read_upload_files(const Json& arguments) {
  const Json* paths = find_member(arguments, "paths");
  if (paths == nullptr || !paths->is_array()) {
    return ApiError::invalid_args("missing paths");
  }
  std::vector<UploadFile> files;
  // On a failure, the files already read are discarded with the vector; nothing is uploaded.
  files.reserve(paths->size());
  for (const Json& path : *paths) {
    if (!path.is_string()) return ApiError::invalid_args("path must be string");
    Expected<UploadFile> file = read_upload_file(path.get_ref<const std::string&>());
    if (!file) return std::move(file).error();
    files.push_back(std::move(file).value());
  }
  return files;
}

runtime::Task<Outcome> upload_image(const RestClient& client, const Json& arguments) {
  // A read of gigabytes, or of a slow disk, must not hold the other tasks of this worker.
  Expected<std::vector<UploadFile>> files =
      co_await runtime::off_worker([&arguments] { return read_upload_files(arguments); });
  if (!files) co_return std::move(files).error();
  runtime::Task<Expected<std::vector<std::string>>> upload =
      client.upload_images(std::move(files).value());
  Expected<std::vector<std::string>> ids = co_await upload;
  if (!ids) co_return std::move(ids).error();
  Json list = Json::array();
  for (std::string& id : ids.value()) list.push_back(std::move(id));
  Json result = Json::object();
  result["image_ids"] = std::move(list);
  co_return result;
}

runtime::Task<Expected<std::vector<std::string>>> RestClient::upload_images(
    std::vector<UploadFile> files) const {
  // A failure to make a boundary, or any invalid media type, refuses the whole upload as a server
  // error before any request is built.
  const std::optional<std::string> boundary = make_boundary();
  if (!boundary) co_return ApiError::server_error();
  for (const UploadFile& file : files) {
    if (!is_valid_media_type(file.mime_type)) co_return ApiError::server_error();
  }
  http::Request request;
  request.method = "POST";
  request.url = join_url(*this, "/v1/images");
  request.body = multipart_body(*boundary, std::move(files));

  // A 404 from this endpoint is reported as ITEM_NOT_FOUND.
  runtime::Task<Outcome> exchange = send_request(build_http_client(*this, UPLOAD_TIMEOUT_SECS),
                                                 std::move(request), ErrorCode::ITEM_NOT_FOUND);
  const Outcome answer = co_await exchange;
  if (!answer) co_return answer.error();
  const Json* images = find_member(answer.value(), "images");
  // A response without "images" still counts as success, so the tool returns {"image_ids": []}.
  if (images == nullptr) co_return std::vector<std::string>{};
  co_return collect_image_ids(*images);
}

}  // namespace tessary
