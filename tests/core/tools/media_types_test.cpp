/*
 * Checks that a file name's media type comes from its last extension, looked up case-insensitively
 * in a sorted, lower-case table, with `application/octet-stream` when the name has no usable
 * extension. Each row runs `extension_of` and then `media_type_for_extension`. The table itself is
 * checked on its own for order, case and uniqueness.
 */
#include "core/src/tools/media_types.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "core/src/tools/path_names.hpp"
#include "tests/support/cases.hpp"

namespace tessary {
namespace {

struct TypeCase {
  const char* name;
  std::string_view component;
  std::string_view type;
};

void PrintTo(const TypeCase& row, std::ostream* os) {
  *os << row.name;
}

class MediaTypeOfName : public ::testing::TestWithParam<TypeCase> {};

TEST_P(MediaTypeOfName, LooksTheExtensionUp) {
  EXPECT_EQ(media_type_for_extension(extension_of(GetParam().component)), GetParam().type);
}

// "backup.tar.gz" looks up only "gz". ".png" counts as a name with no extension. "..png" still
// yields "png". "molecule.SDF" finds the table's lower-case row.
const TypeCase kTypeCases[] = {
    {"Png", "cat.png", "image/png"},
    {"Jpg", "cat.jpg", "image/jpeg"},
    {"Jpeg", "cat.jpeg", "image/jpeg"},
    {"Webp", "cat.webp", "image/webp"},
    {"UpperCaseExtension", "Cat.JPG", "image/jpeg"},
    {"MixedCaseExtension", "cat.WebP", "image/webp"},
    {"OnlyTheLastExtension", "backup.tar.gz", "application/gzip"},
    {"FirstOfSeveralTypes", "script.csh", "application/x-csh"},
    {"TableTypeLowerCased", "molecule.SDF", "application/vnd.kinar"},
    {"LeadingDotOnly", ".png", "application/octet-stream"},
    {"NoDot", "png", "application/octet-stream"},
    {"TrailingDot", "cat.", "application/octet-stream"},
    {"UnknownExtension", "cat.notatype", "application/octet-stream"},
    {"NonAsciiExtension", "cat.p\xC3\xA9g", "application/octet-stream"},
    {"TwoLeadingDots", "..png", "image/png"},
};
INSTANTIATE_TEST_SUITE_P(Cases, MediaTypeOfName, ::testing::ValuesIn(kTypeCases),
                         testing::case_name<TypeCase>);

TEST(MediaTypeTable, IsSortedLowerCaseAndUnique) {
  ASSERT_GT(detail::kMediaTypeTableSize, 1000u);
  for (std::size_t i = 0; i < detail::kMediaTypeTableSize; ++i) {
    const detail::MediaTypeEntry& entry = detail::kMediaTypeTable[i];
    if (i > 0) {
      // A strict less-than between neighbours checks sort order and rules out duplicates, since
      // two equal extensions would fail it.
      EXPECT_LT(detail::kMediaTypeTable[i - 1].extension, entry.extension);
    }
    for (const std::string_view text : {entry.extension, entry.type}) {
      // Both columns must be lower case, because the lookup lowers the extension and compares
      // bytes.
      for (const char c : text) EXPECT_FALSE(c >= 'A' && c <= 'Z') << text;
    }
  }
}

TEST(MediaTypeTable, NoExtensionGivesOctetStream) {
  // No extension at all and an empty extension both fall back to the octet-stream type.
  EXPECT_EQ(media_type_for_extension(std::nullopt), "application/octet-stream");
  EXPECT_EQ(media_type_for_extension(""), "application/octet-stream");
}

}  // namespace
}  // namespace tessary
