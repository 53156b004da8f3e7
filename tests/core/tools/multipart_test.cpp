/*
 * Checks how multipart form bodies are built: random boundaries, escaping of file names in the
 * `Content-Disposition` line, media-type syntax, and the exact byte layout of parts.
 * `multipart_body` takes a boundary and a list of `UploadFile` values and returns an `http::Body`
 * whose chunks, joined, form the wire bytes. The tests check that file buffers are moved into
 * those chunks rather than copied.
 */
#include "core/src/tools/multipart.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "core/src/tools/media_types.hpp"

namespace tessary {
namespace {

// The body is a list of chunks, so comparing wire bytes needs them concatenated in order.
std::string joined(const http::Body& body) {
  std::string all;
  for (const std::string& chunk : body.chunks) all += chunk;
  return all;
}

TEST(Boundary, IsFourLowerCaseHexWordsAndFreshEachTime) {
  const std::regex form("[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::optional<std::string> boundary = make_boundary();
    ASSERT_TRUE(boundary);
    // 67 bytes is four 16-digit hex words plus three hyphens.
    EXPECT_EQ(boundary->size(), 67u);
    EXPECT_TRUE(std::regex_match(*boundary, form)) << *boundary;
    seen.insert(*boundary);
  }
  // Fifty calls giving fifty distinct strings shows each boundary is drawn fresh.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(EscapeFileName, BackslashesQuotesAndLineBreaks) {
  EXPECT_EQ(escape_file_name("cat.png"), "cat.png");
  // Quotes and backslashes get a backslash before them, while CR and LF become %0D and %0A. Every
  // other byte is kept, including UTF-8 and an existing "%20", so nothing is percent-decoded
  // later.
  EXPECT_EQ(escape_file_name("a\"b\\c\rd\ne"), "a\\\"b\\\\c%0Dd%0Ae");
  EXPECT_EQ(escape_file_name("caf\xC3\xA9 %20.png"), "caf\xC3\xA9 %20.png");
}

TEST(MediaTypeSyntax, AcceptsTypeSlashSubtype) {
  EXPECT_TRUE(is_valid_media_type("image/png"));
  EXPECT_TRUE(is_valid_media_type("application/vnd.ms-excel.addin.macroenabled.12"));
  EXPECT_TRUE(is_valid_media_type("text/plain; charset=utf-8"));
  EXPECT_FALSE(is_valid_media_type(""));
  EXPECT_FALSE(is_valid_media_type("image"));
  EXPECT_FALSE(is_valid_media_type("image/"));
  EXPECT_FALSE(is_valid_media_type("/png"));
  // A CRLF inside the value must be rejected so a media type cannot add a header line.
  EXPECT_FALSE(is_valid_media_type("image/png\r\nX-Evil: 1"));
  EXPECT_FALSE(is_valid_media_type("image/p ng"));
}

TEST(MediaTypeSyntax, EveryTableTypeParses) {
  for (std::size_t i = 0; i < detail::kMediaTypeTableSize; ++i) {
    EXPECT_TRUE(is_valid_media_type(detail::kMediaTypeTable[i].type))
        << detail::kMediaTypeTable[i].type;
  }
  // The fallback type must also pass the syntax check, not only the table's types.
  EXPECT_TRUE(is_valid_media_type(kOctetStream));
}

TEST(MultipartBody, WritesEachPartThenTheClosingLine) {
  const std::string b = "0000000000000001-00000000000000ff-0123456789abcdef-fedcba9876543210";
  // The four-byte constructor keeps the embedded NUL, showing parts carry binary data unchanged.
  http::Body body = multipart_body(b, {{"cat.png", std::string("P\0NG", 4), "image/png"},
                                       {"we\"ird.bin", "", kOctetStream.data()}});
  EXPECT_EQ(body.content_type, "multipart/form-data; boundary=" + b);
  // Each part is "--" plus the boundary, the disposition and type headers, a blank line, the bytes
  // and a CRLF. The body ends with "--" plus the boundary plus "--" and a CRLF.
  const std::string expected =
      "--" + b +
      "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"cat.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      std::string("P\0NG", 4) + "\r\n--" + b +
      "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"we\\\"ird.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\r\n--" +
      b + "--\r\n";
  EXPECT_EQ(joined(body), expected);
}

TEST(MultipartBody, EmptyFormHasNoBytes) {
  // With no parts there are no chunks at all, not even a closing line. The content type still
  // names the boundary.
  const http::Body body = multipart_body("b", {});
  EXPECT_TRUE(body.chunks.empty());
  EXPECT_EQ(body.content_type, "multipart/form-data; boundary=b");
}

TEST(MultipartBody, MovesFileBuffersWithoutCopying) {
  std::string bytes(1 << 20, 'x');
  const char* const buffer = bytes.data();
  std::vector<UploadFile> files;
  files.push_back({"big.png", std::move(bytes), "image/png"});
  const http::Body body = multipart_body("b", std::move(files));
  bool found = false;
  // Comparing data pointers proves one chunk is the original one-megabyte buffer, moved in rather
  // than copied.
  for (const std::string& chunk : body.chunks) found = found || chunk.data() == buffer;
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tessary
