// upload_image with Windows paths: drive and share prefixes, both separators, devices.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/src/tools/handlers.hpp"
#include "core/src/tools/path_names.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/raw_http_server.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary directory holding photos\cat.png with the four bytes "meow",
// and a RestClient aimed at a local server that answers every request with status 200 and one
// image id.
class WindowsUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer; a
    // null result means no directory was made and the test stops.
    std::string pattern = (fs::temp_directory_path() / "tessary-upload-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Paths are joined with backslashes, so every path the tests build from dir_ uses Windows
    // separators.
    fs::create_directory(dir_ + "\\photos");
    std::ofstream(dir_ + "\\photos\\cat.png", std::ios::binary) << "meow";
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Runs the upload_image tool with a one-element "paths" array and blocks until its Outcome is
  // ready.
  Outcome upload(const std::string& path) {
    Json arguments = Json::object();
    arguments["paths"] = Json::array({path});
    return runtime::sync_wait(dispatch_tool("upload_image", client_, arguments));
  }

  std::string dir_;  // a C:\ path
  // Declared before client_, so it is built first and its base URL exists when client_ is
  // constructed.
  testing::RawHttpServer server_{200, R"({"images":[{"id":"i1"}]})"};
  RestClient client_{server_.base_url(), "tok"};
};

TEST_F(WindowsUpload, SendsAFileNamedByADrivePath) {
  ASSERT_TRUE(dir_.size() > 3 && dir_[1] == ':' && dir_[2] == '\\') << dir_;
  // The same file, spelled with backslashes, forward slashes, mixed separators with a "."
  // component, and the verbatim prefix.
  for (const std::string& path :
       {dir_ + "\\photos\\cat.png", dir_ + "/photos/cat.png", dir_ + "\\photos/./cat.png",
        "\\\\?\\" + dir_ + "\\photos\\cat.png"}) {
    const Outcome outcome = upload(path);
    ASSERT_TRUE(outcome) << path << ": " << outcome.error();
  }
  const auto exchanges = server_.exchanges();
  ASSERT_EQ(exchanges.size(), 4u);
  for (const auto& exchange : exchanges) {
    // The part is named by the last component alone, so even "\\?\C:\...\photos\cat.png" yields
    // filename "cat.png".
    EXPECT_NE(
        exchange.body.find("; filename=\"cat.png\"\r\nContent-Type: image/png\r\n\r\nmeow\r\n"),
        std::string::npos)
        << exchange.body;
  }
}

TEST_F(WindowsUpload, RefusesDevicesFoldersAndMissingFiles) {
  // Devices, both bare and under \\.\, the folder with and without a trailing separator, a device
  // name inside it, a missing file and a pipe.
  for (const std::string& path : {std::string("NUL"), std::string("CON"), std::string("\\\\.\\NUL"),
                                  dir_ + "\\photos", dir_ + "\\photos\\", dir_ + "\\photos\\NUL",
                                  dir_ + "\\gone.png", std::string("\\\\.\\pipe\\tessary-none")}) {
    const Outcome outcome = upload(path);
    ASSERT_FALSE(outcome) << path;
    // The message quotes the path exactly as given.
    EXPECT_EQ(outcome.error(), ApiError::invalid_args("Image not found: " + path));
  }
  // Every refusal happens before any request reaches the server.
  EXPECT_TRUE(server_.exchanges().empty());
}

struct NameCase {
  const char* name;
  const char* path;
  std::optional<std::string_view> expected;
};

class WindowsFileNames : public ::testing::TestWithParam<NameCase> {};

// The name a part is given follows the host's syntax, which is Windows' here.
TEST_P(WindowsFileNames, FollowTheHostsSyntax) {
  EXPECT_EQ(kHostPathSyntax, PathSyntax::Windows);
  // Trailing separators are skipped, so "C:\photos\cat.png\\" gives "cat.png"; a path ending at a
  // drive, root, share, device or ".." names no file and gives nullopt.
  EXPECT_EQ(final_component(GetParam().path, kHostPathSyntax), GetParam().expected);
}

const NameCase kNameCases[] = {
    {"DrivePath", "C:\\Users\\me\\cat.png", "cat.png"},
    {"ForwardSlashes", "C:/Users/me/cat.png", "cat.png"},
    {"MixedSeparators", "C:\\Users/me\\cat.png", "cat.png"},
    {"DriveRelative", "C:cat.png", "cat.png"},
    {"DriveAlone", "C:", std::nullopt},
    {"DriveRoot", "C:\\", std::nullopt},
    {"Share", "\\\\server\\share\\photos\\cat.png", "cat.png"},
    {"ShareAlone", "\\\\server\\share", std::nullopt},
    {"Verbatim", "\\\\?\\C:\\photos\\cat.png", "cat.png"},
    {"Device", "\\\\.\\NUL", std::nullopt},
    {"TrailingSeparators", "C:\\photos\\cat.png\\\\", "cat.png"},
    {"ParentLast", "C:\\photos\\..", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Paths, WindowsFileNames, ::testing::ValuesIn(kNameCases),
                         testing::case_name<NameCase>);

}  // namespace
}  // namespace tessary
