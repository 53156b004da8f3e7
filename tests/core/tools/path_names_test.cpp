/*
 * Checks `final_component`, which takes the last real name in a path under POSIX or Windows rules.
 * It returns no value when only a root, drive, share, dot or parent step is left. The rows run
 * through one parameterized test, and a separate test ties the host syntax to the platform
 * constant.
 */
#include "core/src/tools/path_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "tests/support/cases.hpp"

namespace tessary {
namespace {

struct ComponentCase {
  const char* name;
  PathSyntax syntax;
  std::string_view path;
  // No value means the path has no final name, not an empty name.
  std::optional<std::string_view> component;
};

void PrintTo(const ComponentCase& row, std::ostream* os) {
  *os << row.name;
}

class FinalComponent : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(FinalComponent, FollowsThePathSyntax) {
  EXPECT_EQ(final_component(GetParam().path, GetParam().syntax), GetParam().component);
}

constexpr PathSyntax kPosix = PathSyntax::Posix;
constexpr PathSyntax kWindows = PathSyntax::Windows;
constexpr std::nullopt_t kNone = std::nullopt;

// Under POSIX only '/' separates, so backslashes and "C:" are ordinary characters. Under Windows
// both separators count, and drive, share and verbatim prefixes are not names. In both, trailing
// separators and "." steps are skipped, and a final ".." gives no name.
const ComponentCase kComponentCases[] = {
    {"PosixAbsolute", kPosix, "/home/u/cat.png", "cat.png"},
    {"PosixRelative", kPosix, "cat.png", "cat.png"},
    {"PosixTrailingSeparators", kPosix, "photos/cat.png//", "cat.png"},
    {"PosixDotComponents", kPosix, "./photos/./cat.png/.", "cat.png"},
    {"PosixDoubledSeparators", kPosix, "a//b", "b"},
    {"PosixBackslashIsAName", kPosix, "dir\\cat.png", "dir\\cat.png"},
    {"PosixRoot", kPosix, "/", kNone},
    {"PosixEmpty", kPosix, "", kNone},
    {"PosixDot", kPosix, ".", kNone},
    {"PosixParent", kPosix, "photos/..", kNone},
    {"PosixDriveIsAName", kPosix, "C:cat.png", "C:cat.png"},
    {"PosixNonAscii", kPosix, "/tmp/caf\xC3\xA9.webp", "caf\xC3\xA9.webp"},
    {"WindowsBackslashes", kWindows, "C:\\photos\\cat.png", "cat.png"},
    {"WindowsSlashes", kWindows, "C:/photos/cat.png", "cat.png"},
    {"WindowsMixed", kWindows, "C:\\photos/more\\cat.png", "cat.png"},
    {"WindowsRelative", kWindows, "cat.png", "cat.png"},
    {"WindowsDriveRelative", kWindows, "C:cat.png", "cat.png"},
    {"WindowsDriveOnly", kWindows, "C:", kNone},
    {"WindowsDriveRoot", kWindows, "C:\\", kNone},
    {"WindowsTrailingSeparator", kWindows, "C:\\photos\\", "photos"},
    {"WindowsShare", kWindows, "\\\\server\\share\\cat.png", "cat.png"},
    {"WindowsShareOnly", kWindows, "\\\\server\\share", kNone},
    {"WindowsVerbatimDrive", kWindows, "\\\\?\\C:\\photos\\cat.png", "cat.png"},
    {"WindowsDotComponent", kWindows, "photos\\cat.png\\.", "cat.png"},
};
INSTANTIATE_TEST_SUITE_P(Cases, FinalComponent, ::testing::ValuesIn(kComponentCases),
                         testing::case_name<ComponentCase>);

TEST(FinalComponent, HostSyntaxFollowsThePlatform) {
  // The host syntax must be Windows exactly when the platform is built for Windows paths.
  EXPECT_EQ(kHostPathSyntax == PathSyntax::Windows, platform::kWindowsPaths);
}

}  // namespace
}  // namespace tessary
