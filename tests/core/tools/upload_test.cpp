/*
 * Drives the `upload_image` tool end to end: files in a fresh temporary directory are sent through
 * `dispatch_tool` to a raw HTTP server that records each exchange. The recorded request is checked
 * for its request line, framing headers and exact multipart body. The tests also check that
 * invalid arguments and unreadable files fail before anything is sent, how file-read failures map
 * to errors, and how the server's answer becomes the list of image ids.
 */
#include "core/src/tools/upload.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "core/src/tools/handlers.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/raw_http_server.hpp"

namespace tessary {
namespace {

// Group 1 captures the boundary so the expected body can be rebuilt with it.
const std::regex kContentType(
    "multipart/form-data; boundary=([0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16})");

// Rebuilds one part's bytes the way `multipart_body` writes them, with the name already escaped by
// the caller.
std::string part(const std::string& boundary, const std::string& escaped_name,
                 const std::string& type, const std::string& bytes) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" +
         escaped_name + "\"\r\nContent-Type: " + type + "\r\n\r\n" + bytes + "\r\n";
}

// A fresh directory of image files and a marketplace that records the raw upload.
class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the trailing XXXXXX in place, so the pattern must be a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessary-upload-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner access on the directory is restored first so `remove_all` can delete it after a test
    // changes modes. Errors are ignored so teardown never adds a failure.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  Outcome upload(const Json& paths) {
    Json arguments = Json::object();
    arguments["paths"] = paths;
    // Runs the dispatch to completion on the calling thread; the arguments hold only "paths".
    return runtime::sync_wait(dispatch_tool("upload_image", client_, arguments));
  }

  // The one request's boundary, after checking the request line and the framing headers.
  std::string boundary_of(const testing::RawExchange& sent) {
    EXPECT_EQ(sent.head.substr(0, sent.head.find("\r\n")), "POST /v1/images HTTP/1.1");
    EXPECT_EQ(sent.header("transfer-encoding"), nullptr);
    const std::string* length = sent.header("content-length");
    // The body must be sent with a Content-Length equal to its size, never chunked. A missing
    // header compares as "none" and fails.
    EXPECT_EQ(length ? *length : "none", std::to_string(sent.body.size()));
    const std::string* authorization = sent.header("authorization");
    // The client token "tok" must appear after the "Agent" prefix.
    EXPECT_EQ(authorization ? *authorization : "none", "Agent tok");
    const std::string* type = sent.header("content-type");
    std::smatch match;
    if (type == nullptr || !std::regex_match(*type, match, kContentType)) {
      ADD_FAILURE() << "content-type: " << (type ? *type : "none");
      // An empty boundary returned on failure makes the later body comparison fail as well.
      return {};
    }
    return match[1];
  }

  std::string dir_;
  // By default every request is answered 200 with ids i1 and i2.
  testing::RawHttpServer server_{200, R"({"images":[{"id":"i1"},{"id":"i2"}]})"};
  RestClient client_{server_.base_url(), "tok"};
};

TEST_F(Upload, SendsEveryFileAsOnePartInOrder) {
  // The PNG signature holds CR, LF and a NUL, plus a trailing "--". Body bytes must pass through
  // unchanged, even when they look like boundary dashes.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0", 9) + "--";
  const Outcome outcome =
      upload(Json::array({file("cat.png", png), file("Cat.JPG", "jpeg bytes")}));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(write_json(outcome.value()), R"({"image_ids":["i1","i2"]})");

  const auto exchanges = server_.exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string b = boundary_of(exchanges[0]);
  EXPECT_EQ(exchanges[0].body, part(b, "cat.png", "image/png", png) +
                                   part(b, "Cat.JPG", "image/jpeg", "jpeg bytes") + "--" + b +
                                   "--\r\n");
}

TEST_F(Upload, EmptyListSendsAnEmptyForm) {
  const Outcome outcome = upload(Json::array());
  ASSERT_TRUE(outcome) << outcome.error();
  const auto exchanges = server_.exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_FALSE(boundary_of(exchanges[0]).empty());
  // An empty list still sends a form with a boundary, but zero body bytes and no closing line.
  EXPECT_EQ(*exchanges[0].header("content-length"), "0");
  EXPECT_EQ(exchanges[0].body, "");
}

TEST_F(Upload, EveryFormHasAFreshBoundary) {
  ASSERT_TRUE(upload(Json::array()));
  ASSERT_TRUE(upload(Json::array()));
  const auto exchanges = server_.exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_NE(boundary_of(exchanges[0]), boundary_of(exchanges[1]));
}

TEST_F(Upload, SamePathTwiceGivesTwoParts) {
  const std::string path = file("a.webp", "webp");
  ASSERT_TRUE(upload(Json::array({path, path})));
  const auto exchanges = server_.exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string b = boundary_of(exchanges[0]);
  const std::string one = part(b, "a.webp", "image/webp", "webp");
  // Paths are not deduplicated: the same file appears as two identical parts.
  EXPECT_EQ(exchanges[0].body, one + one + "--" + b + "--\r\n");
}

TEST_F(Upload, EmptyFileIsAnEmptyPart) {
  ASSERT_TRUE(upload(Json::array({file("empty.png", "")})));
  const auto exchanges = server_.exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string b = boundary_of(exchanges[0]);
  EXPECT_EQ(exchanges[0].body, part(b, "empty.png", "image/png", "") + "--" + b + "--\r\n");
}

TEST_F(Upload, NamesAreEscapedButNotEncoded) {
  const std::string quoted = file("we\"ird\\name.png", "q");
  const std::string accented = file("caf\xC3\xA9 1.JPEG", "a");
  const std::string untyped = file(".png", "d");
  ASSERT_TRUE(upload(Json::array({quoted, accented, untyped})));
  const auto exchanges = server_.exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string b = boundary_of(exchanges[0]);
  // The quote and backslash are escaped, the UTF-8 name is sent as is, "JPEG" maps
  // case-insensitively, and ".png" has no extension, so it gets the octet-stream type.
  EXPECT_EQ(exchanges[0].body, part(b, "we\\\"ird\\\\name.png", "image/png", "q") +
                                   part(b, "caf\xC3\xA9 1.JPEG", "image/jpeg", "a") +
                                   part(b, ".png", "application/octet-stream", "d") + "--" + b +
                                   "--\r\n");
}

// A name is the agent's to choose: its line breaks must not add header lines to the part.
TEST_F(Upload, LineBreaksInANameStayInsideItsHeaderLine) {
  const Outcome sent = upload(Json::array({file("a\r\nX-Evil: 1\r\n\r\nb\n.png", "x")}));
  ASSERT_TRUE(sent) << sent.error().to_json().dump();
  const auto exchanges = server_.exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string b = boundary_of(exchanges[0]);
  // CR and LF become %0D and %0A, so the whole name stays on one Content-Disposition line.
  EXPECT_EQ(exchanges[0].body, part(b, "a%0D%0AX-Evil: 1%0D%0A%0D%0Ab%0A.png", "image/png", "x") +
                                   "--" + b + "--\r\n");
}

TEST_F(Upload, FollowsLinksToFilesAndNamesTheLink) {
  const std::string target = file("real.png", "png");
  const std::string link = dir_ + "/shown.gif";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(upload(Json::array({link})));
  const auto exchanges = server_.exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string b = boundary_of(exchanges[0]);
  // The bytes come from the target, but the name and type come from the link: "shown.gif" gives
  // image/gif.
  EXPECT_EQ(exchanges[0].body, part(b, "shown.gif", "image/gif", "png") + "--" + b + "--\r\n");
}

struct RefusalCase {
  const char* name;
  // The detail also uses "@" for the directory.
  const char* paths;  // JSON, nullptr for none; "@" stands for the temporary directory
  std::string detail;
};

void PrintTo(const RefusalCase& row, std::ostream* os) {
  *os << row.name;
}

class UploadRefusal : public Upload, public ::testing::WithParamInterface<RefusalCase> {};

std::string expand(std::string text, const std::string& dir) {
  // Each replacement resumes after the inserted directory, so an '@' inside the directory name is
  // not expanded again. For example, "@/ok.png" with directory /tmp/t becomes /tmp/t/ok.png.
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, dir);
    at += dir.size();
  }
  return text;
}

TEST_P(UploadRefusal, FailsBeforeSending) {
  // Every case sees a readable file, a directory, a FIFO and a dangling link, so the rows can
  // point at each kind.
  file("ok.png", "png");
  ::mkdir((dir_ + "/photos").c_str(), 0700);
  ASSERT_EQ(::mkfifo((dir_ + "/pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir_ + "/gone.png").c_str(), (dir_ + "/broken.png").c_str()), 0);
  Json arguments = Json::object();
  if (GetParam().paths != nullptr) {
    const std::optional<Json> paths = parse_json(expand(GetParam().paths, dir_));
    ASSERT_TRUE(paths) << GetParam().paths;
    arguments["paths"] = *paths;
  }
  const Outcome outcome = runtime::sync_wait(dispatch_tool("upload_image", client_, arguments));
  ASSERT_FALSE(outcome);
  // The refusal must be invalid_args with the exact detail, and no request may reach the server.
  EXPECT_EQ(outcome.error(), ApiError::invalid_args(expand(GetParam().detail, dir_)));
  EXPECT_TRUE(server_.exchanges().empty());
}

using std::string_literals::operator""s;

// A missing, string, null or object "paths" all read as missing. Elements are checked in order and
// the first failure wins, so a number ahead of a missing file reports its type. Directories,
// FIFOs, devices, dangling links and a trailing slash on a file all count as not found. The path
// is reported untrimmed, and the "s" suffix keeps the embedded NUL in the expected text.
const RefusalCase kRefusalCases[] = {
    {"PathsAbsent", nullptr, "missing paths"},
    {"PathsString", R"("@/ok.png")", "missing paths"},
    {"PathsNull", "null", "missing paths"},
    {"PathsObject", R"({"0":"@/ok.png"})", "missing paths"},
    {"NumberAfterReadableFile", R"(["@/ok.png",5])", "path must be string"},
    {"NumberBeforeMissingFile", R"([5,"@/none.png"])", "path must be string"},
    {"MissingFileBeforeNumber", R"(["@/none.png",5])", "Image not found: @/none.png"},
    {"MissingAfterReadable", R"(["@/ok.png","@/none.png"])", "Image not found: @/none.png"},
    {"Directory", R"(["@/photos"])", "Image not found: @/photos"},
    {"DirectoryWithSlash", R"(["@/photos/"])", "Image not found: @/photos/"},
    {"EmptyPath", R"([""])", "Image not found: "},
    {"BrokenLink", R"(["@/broken.png"])", "Image not found: @/broken.png"},
    {"FileAsDirectory", R"(["@/ok.png/"])", "Image not found: @/ok.png/"},
    {"Fifo", R"(["@/pipe.png"])", "Image not found: @/pipe.png"},
    {"Device", R"(["/dev/null"])", "Image not found: /dev/null"},
    {"EmbeddedNul", R"(["@/ok.png\u0000.txt"])", "Image not found: @/ok.png\0.txt"s},
    {"PathNotTrimmed", R"([" @/ok.png"])", "Image not found:  @/ok.png"},
};
INSTANTIATE_TEST_SUITE_P(Cases, UploadRefusal, ::testing::ValuesIn(kRefusalCases),
                         testing::case_name<RefusalCase>);

TEST_F(Upload, UnreadableFileIsNotFound) {
  // Root ignores mode 0, so the read would succeed and the test would mean nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  const std::string path = file("locked.png", "png");
  // Mode 0 makes opening fail, which maps to "Image not found" like a missing file.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  const Outcome outcome = upload(Json::array({path}));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), ApiError::invalid_args("Image not found: " + path));
  EXPECT_TRUE(server_.exchanges().empty());
}

// Too big for memory: the read fails to allocate, the call fails, nothing is sent.
TEST_F(Upload, FileTooLargeForMemoryIsAPlatformError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer aborts on huge allocations instead of failing them";
#endif
  // A missing file or unreadable value leaves mode at -1, which also skips.
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  int mode = -1;
  overcommit >> mode;
  if (mode != 0) GTEST_SKIP() << "only the heuristic overcommit mode refuses huge allocations";
  const std::string path = file("huge.png", "");
  std::error_code error;
  // 2^43 bytes reported as the size makes the read try to allocate that much up front.
  std::filesystem::resize_file(path, std::uintmax_t{1} << 43, error);  // sparse, 8 TiB
  if (error) GTEST_SKIP() << "no sparse file this large here: " << error.message();
  const Outcome outcome = upload(Json::array({path}));
  ASSERT_FALSE(outcome);
  // An allocation failure is the platform's error, not invalid arguments.
  EXPECT_EQ(outcome.error(), ApiError::server_error());
  EXPECT_TRUE(server_.exchanges().empty());
}

// Files that report no size are read up to a cap: /proc/self/pagemap would read on for terabytes.
TEST_F(Upload, SizelessFileOverTheCapIsAPlatformError) {
  // procfs reports size 0 for this file, so it is read without a known size until the cap stops
  // it.
  const Outcome outcome = upload(Json::array({"/proc/self/pagemap"}));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), ApiError::server_error());
  EXPECT_TRUE(server_.exchanges().empty());
}

TEST_F(Upload, SizelessFileWithinTheCapIsSent) {
  ASSERT_TRUE(upload(Json::array({"/proc/sys/kernel/ostype"})));
  const auto exchanges = server_.exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string b = boundary_of(exchanges[0]);
  // This procfs file also reports no size but is short, so it is read to its end. Its name has no
  // extension, so the type is octet-stream.
  EXPECT_EQ(exchanges[0].body,
            part(b, "ostype", "application/octet-stream", "Linux\n") + "--" + b + "--\r\n");
}

struct AnswerCase {
  const char* name;
  int status;
  const char* body;
  const char* outcome;  // the result's or the error's JSON text
};

void PrintTo(const AnswerCase& row, std::ostream* os) {
  *os << row.name;
}

class UploadAnswer : public Upload, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UploadAnswer, ShapesTheResult) {
  // Replaces the default answer before the upload so each row controls status and body.
  server_.set_answer(GetParam().status, GetParam().body);
  const Outcome outcome = upload(Json::array({file("a.png", "a")}));
  EXPECT_EQ(outcome ? write_json(outcome.value()) : write_json(outcome.error().to_json()),
            GetParam().outcome);
}

// Only string "id" values of object entries are kept, in order and with repeats. 201 counts as
// success. A non-array "images" or a top-level array gives an empty list. An empty or non-JSON
// body is a platform error. 404 maps to ITEM_NOT_FOUND, and 422 adds the server's detail to the
// invalid-arguments message.
const AnswerCase kAnswerCases[] = {
    {"StringIdsOnly", 200,
     R"({"images":[{"id":"a"},{"id":5},{"x":"y"},"bare",{"id":"b"},{"id":"a"}]})",
     R"({"image_ids":["a","b","a"]})"},
    {"Created", 201, R"({"images":[{"id":"n"}],"other":1})", R"({"image_ids":["n"]})"},
    {"ImagesNotAnArray", 200, R"({"images":{"id":"a"}})", R"({"image_ids":[]})"},
    {"AnswerIsAnArray", 200, R"([{"id":"a"}])", R"({"image_ids":[]})"},
    {"EmptyObject", 200, "{}", R"({"image_ids":[]})"},
    {"EmptyBody", 200, "",
     R"({"error":"SERVER_ERROR","message":"Platform error. Please retry later"})"},
    {"NotJson", 200, "OK",
     R"({"error":"SERVER_ERROR","message":"Platform error. Please retry later"})"},
    {"NotFound", 404, "{}", R"({"error":"ITEM_NOT_FOUND","message":"Item not found or delisted"})"},
    {"TooLarge", 413, "{}",
     R"({"error":"SERVER_ERROR","message":"Platform error. Please retry later"})"},
    {"Unprocessable", 422, R"({"detail":"bad image"})",
     R"({"error":"INVALID_ARGS","message":"Invalid arguments: bad image"})"},
    {"Unavailable", 503, "{}",
     R"({"error":"SERVER_ERROR","message":"Platform error. Please retry later"})"},
};
INSTANTIATE_TEST_SUITE_P(Cases, UploadAnswer, ::testing::ValuesIn(kAnswerCases),
                         testing::case_name<AnswerCase>);

TEST(UploadUnreachable, FailedSendIsAPlatformError) {
  std::string base_url;
  {
    // The server is destroyed at the end of this block, so its address no longer answers and the
    // send must fail.
    testing::RawHttpServer closed;
    base_url = closed.base_url();
  }
  const RestClient client{base_url, ""};
  // Even an empty file list goes out as a request, and the failed connection maps to the platform
  // error.
  EXPECT_EQ(runtime::sync_wait(client.upload_images({})).error(), ApiError::server_error());
}

TEST(ImageIds, CollectsStringIdsOfObjects) {
  // Null ids and non-object entries are skipped.
  const std::optional<Json> images = parse_json(R"([{"id":"a"},{"id":null},[],{"id":"b"}])");
  ASSERT_TRUE(images);
  EXPECT_EQ(collect_image_ids(*images), (std::vector<std::string>{"a", "b"}));
}

TEST(ImageReadError, MapsAFailedReadToNotFound) {
  // Read bytes pass through unchanged.
  EXPECT_EQ(map_image_read_error(std::string("bytes"), "p").value(), "bytes");
  EXPECT_EQ(map_image_read_error(platform::FileReadFailure::OpenFailed, "/x/y.png").error(),
            ApiError::invalid_args("Image not found: /x/y.png"));
  // An empty path still gets the prefix and its trailing space.
  EXPECT_EQ(image_not_found_message(""), "Image not found: ");
}

struct ReadFailureCase {
  const char* name;
  platform::FileReadFailure failure;
  ApiError error;
};

void PrintTo(const ReadFailureCase& row, std::ostream* os) {
  *os << row.name;
}

class ImageReadFailure : public ::testing::TestWithParam<ReadFailureCase> {};

// What cannot be read is not found; what reads on past its size is the platform's fault.
TEST_P(ImageReadFailure, GivesItsError) {
  EXPECT_EQ(map_image_read_error(GetParam().failure, "a.png").error(), GetParam().error);
}

const ApiError kNotFound = ApiError::invalid_args("Image not found: a.png");
// Open, read and non-regular failures read as "not found". A file longer than its reported size,
// over the cap, or too large to allocate is a platform error.
const ReadFailureCase kReadFailureCases[] = {
    {"NotRegular", platform::FileReadFailure::NotRegular, kNotFound},
    {"OpenFailed", platform::FileReadFailure::OpenFailed, kNotFound},
    {"ReadFailed", platform::FileReadFailure::ReadFailed, kNotFound},
    {"LongerThanReported", platform::FileReadFailure::LongerThanReported, ApiError::server_error()},
    {"OverCap", platform::FileReadFailure::OverCap, ApiError::server_error()},
    {"OutOfMemory", platform::FileReadFailure::OutOfMemory, ApiError::server_error()},
};
INSTANTIATE_TEST_SUITE_P(Cases, ImageReadFailure, ::testing::ValuesIn(kReadFailureCases),
                         testing::case_name<ReadFailureCase>);

}  // namespace
}  // namespace tessary
