#include "platform/text/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace platform_test {
namespace {

// One code point at a time, as the log writer encodes into its own buffer:
// the same bytes and wide units as the whole-text conversions.
TEST(WideText, OneCodeEncodesAsTheWholeTextConversions) {
  struct Case {
    char32_t code;
    std::string utf8;
  };
  const Case cases[] = {
      {U'a', "a"},
      {0x7F, "\x7F"},
      {0xE9, "\xC3\xA9"},
      {0x4E2D, "\xE4\xB8\xAD"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},  // a surrogate is no character
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},  // beyond Unicode
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(static_cast<unsigned>(test.code));
    char bytes[platform::kMaxUtf8Bytes] = {};
    EXPECT_EQ(std::string(bytes, platform::encodeUtf8(test.code, bytes)), test.utf8);
    wchar_t units[2] = {};
    const std::wstring wide(units, platform::encodeWide(test.code, units));
    EXPECT_EQ(platform::toUtf8(wide), test.utf8);
    EXPECT_EQ(platform::fromUtf8(test.utf8), wide);
  }
}

}  // namespace
}  // namespace platform_test
