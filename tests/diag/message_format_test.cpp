#include "diag/message_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/wide_text.h"

namespace diag_test {
namespace {

using diag::formatMessage;

// "%p" as the Windows runtime prints it: every hex digit of an address.
std::wstring addressDigits(std::uintptr_t value) {
  std::wstring digits(sizeof(void*) * 2, L'0');
  for (std::size_t i = digits.size(); i-- > 0; value >>= 4) {
    digits[i] = L"0123456789ABCDEF"[value & 0xF];
  }
  return digits;
}

enum class Colour { red = 3 };

struct Case {
  int line;
  std::wstring actual;
  std::wstring expected;
};
#define CASE(expected, ...) \
  Case { __LINE__, formatMessage(__VA_ARGS__), expected }

TEST(MessageFormat, WindowsFormatsGiveTheSameTextEverywhere) {
  const void* address = reinterpret_cast<const void*>(std::uintptr_t{0xABC});
  const std::wstring wide = L"wide";
  const std::string narrow = "narrow 中文";
  const wchar_t* nullWide = nullptr;
  const std::int64_t context = 0x100000007;  // more than 32 bits
  const std::vector<Case> cases = {
      // 64-bit integers: the Windows length "I64", and the standard ones.
      CASE(L"context=-5000000000", L"context=%I64d", std::int64_t{-5000000000}),
      CASE(L"-1", L"%I64d", -1),
      CASE(L"18446744073709551615", L"%I64u", std::int64_t{-1}),
      CASE(L"ffffffffff", L"%I64x", std::uint64_t{0xFFFFFFFFFF}),
      CASE(L"9223372036854775807", L"%lld", INT64_MAX),
      CASE(L"-9223372036854775808", L"%lld", INT64_MIN),
      CASE(L"5 6", L"%I32d %Id", 5, std::size_t{6}),
      // %d takes 32 bits: a 64-bit value prints its low half.
      CASE(L"context=7", L"context=%d", context),
      CASE(L"-2147483648", L"%d", std::int64_t{0x80000000}),
      CASE(L"4294967295", L"%u", -1),
      CASE(L"4464 1", L"%hd %hhu", 70000, 257),
      CASE(L"1 0 3", L"%d %d %d", true, false, Colour::red),
      // Flags, width and precision.
      CASE(L"07|   42|42   |+5| 5|007", L"%02d|%5d|%-5d|%+d|% d|%.3d", 7, 42, 42, 5, 5, 7),
      CASE(L"ff FF 0000beef 0xff 017", L"%x %X %08x %#x %#o", 255, 255, 0xBEEF, 255, 15),
      CASE(L"   42|42   |", L"%*d|%-*d|", 5, 42, 5, 42),
      CASE(L"|", L"%.0d|", 0),
      // A %0x conversion followed by a literal p, and a text without any.
      CASE(L"req=abcp,rsp=0p", L"req=%0xp,rsp=%0xp", address, nullptr),
      CASE(L"m_pAudioEngine=0xp", L"m_pAudioEngine=0xp", address),
      CASE(L"0x" + addressDigits(0xABC) + L" 0x" + addressDigits(0), L"0x%p 0x%p", address,
           nullptr),
      // Strings: %s in a wide format, wide or narrow (UTF-8) text alike.
      CASE(L"wide|wide|lit|narrow 中文|char|view", L"%s|%s|%s|%s|%s|%s", wide, wide.c_str(), L"lit",
           narrow, "char", std::wstring_view(L"view")),
      CASE(L"(null)|abc|   abc|abc   |", L"%s|%.3s|%6s|%-6s|", nullWide, L"abcdef", L"abc", L"abc"),
      CASE(L"Z A q 中", L"%c %c %c %c", L'Z', 65, 'q', L'中'),
      // As the runtime: '0' pads texts and characters with zeros (not when
      // left-aligned); %hc and %C print the low byte of a larger value.
      CASE(L"000ab|ab   |000ab|0000Z|0000Z|    Z", L"%05s|%-05s|%05S|%05c|%05C|%5hc", L"ab", L"ab",
           "ab", L'Z', 'Z', 'Z'),
      CASE(L"4|4|\u00e9|中|中|中|4", L"%hc|%C|%hc|%lc|%wC|%c|%hhc", 0x1234, 0x1234, 0x1E9, L'中',
           L'中', L'中', 0x1234),
      // '#' puts "0X" before a non-zero address.
      CASE(L"0X" + addressDigits(0xABC) + L" " + addressDigits(0), L"%#p %#p", address, nullptr),
      // Floating point.
      CASE(L"1.500000 3.14   2.5 -0.25", L"%f %.2f %5.1f %.2f", 1.5, 3.14159, 2.5, -0.25),
      CASE(L"1.234568e+04 0.0001 1E+20 002.50", L"%e %g %G %06.2f", 12345.678, 0.0001, 1e20, 2.5),
      CASE(L"3.000", L"%.3f", 3),
      CASE(L"1.500000 INF 1.234568E+04 0x1p+0 0X1.80P+1", L"%F %F %E %a %.2A", 1.5,
           std::numeric_limits<double>::infinity(), 12345.678, 1.0, 3.0),
      // The conversions no module text uses: %i as %d, %Z as %s.
      CASE(L"-42|zed", L"%i|%Z", -42, L"zed"),
      // Literal percent, %n, unknown conversions and a cut-off format.
      CASE(L"100% %y", L"100%% %y"),
      CASE(L"ab", L"a%nb", 5),
      CASE(L"end", L"end%"),
      CASE(L"end", L"end%-08"),
      // Too few arguments print nothing; too many are ignored.
      CASE(L"a=1 b= c=", L"a=%d b=%s c=%I64d", 1),
      CASE(L"x", L"x", 1, 2),
      // An argument of another kind prints in its own form, never as garbage.
      CASE(L"5 text 2.500000", L"%s %d %x", 5, L"text", 2.5),
      CASE(L"7|" + addressDigits(0xABC) + L"|A|2.500000|text|2.500000", L"%s|%s|%f|%c|%c|%p", 7u,
           address, L'A', 2.5, L"text", 2.5),
      // Taken as they are: a character as its code, a number as an address.
      CASE(L"65 " + addressDigits(255) + L" 66.000000", L"%d %p %f", L'A', 255, 66u),
      // Texts as the module writes them.
      CASE(L"pkr-Audio: 重启任务 接口调用错误type [1],context [-1].",
           L"pkr-Audio: 重启任务 接口调用错误type [%I64d],context [%I64d].", std::int64_t{1},
           std::int64_t{-1}),
      CASE(L"kelvAudioAcquisition::sendSoundData data is too big ,data len=30000 > 20480.context=7",
           L"kelvAudioAcquisition::sendSoundData data is too big ,data len=%d > %d.context=%d",
           30000, 20480, context),
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << "case on line " << c.line;
  }
}

TEST(MessageFormat, CutsAtTheLimitWithoutOverrunning) {
  const std::wstring long_text(10000, L'x');
  const diag::PackedFormatArgs<std::wstring> args(long_text);
  EXPECT_EQ(diag::formatPacked(L"%s", args.args(), 5), L"xxxxx");
  EXPECT_EQ(diag::formatPacked(L"ab%s", args.args(), 1), L"a");
  const diag::PackedFormatArgs<int> wide(1);
  // A huge width is bounded by the limit, not allocated.
  EXPECT_EQ(diag::formatPacked(L"%999999999d", wide.args(), 8), std::wstring(8, L' '));
  EXPECT_EQ(diag::formatPacked(L"%.999999999f", diag::PackedFormatArgs<double>(1.0).args(), 4),
            L"1.00");
  // Appending counts only what is added.
  std::wstring text = L"prefix ";
  diag::appendFormatted(text, L"%s", args.args(), 3);
  EXPECT_EQ(text, L"prefix xxx");
}

TEST(MessageFormat, CharacterArraysStopAtTheirEnd) {
  const char unterminated[3] = {'a', 'b', 'c'};
  const wchar_t wideArray[8] = L"ab";
  EXPECT_EQ(formatMessage(L"%s|%s", unterminated, wideArray), L"abc|ab");
}

// Formats straight into UTF-8 in a buffer of exactly the size the writer
// asks for (so an overrun shows under the address sanitizer) and checks the
// bytes against the wide text's own conversion, for limits that cut
// everywhere, inside surrogate pairs too.
class Utf8Check {
 public:
  explicit Utf8Check(int line) : line_(line) {}
  template <class... Args>
  void expectSameAsWide(std::wstring_view format, const Args&... args) const {
    const diag::PackedFormatArgs<Args...> packed(args...);
    const std::size_t whole = diag::formatPacked(format, packed.args()).size();
    for (std::size_t limit = 0; limit <= whole + 1; ++limit) {
      const std::size_t capacity = diag::Utf8Writer::kMaxBytesPerCharacter * limit;
      const auto buffer = std::make_unique<char[]>(capacity + 1);
      diag::Utf8Writer out(std::span<char>(buffer.get(), capacity), limit);
      diag::appendFormatted(out, format, packed.args());
      const char* end = out.finish();
      EXPECT_EQ(std::string(static_cast<const char*>(buffer.get()), end),
                platform::toUtf8(diag::formatPacked(format, packed.args(), limit)))
          << "case on line " << line_ << ", limit " << limit;
    }
  }

 private:
  int line_;
};

TEST(MessageFormat, Utf8OutputIsTheWideTextsUtf8CutAnywhere) {
  // One character beyond U+FFFF: a surrogate pair in UTF-16, one code in UTF-32.
  std::wstring emoji;
  if (sizeof(wchar_t) == 2) {
    emoji = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  } else {
    emoji = {static_cast<wchar_t>(0x1F600)};
  }
  const std::wstring high(1, static_cast<wchar_t>(0xD83D));
  const std::wstring low(1, static_cast<wchar_t>(0xDE00));
  const std::wstring mixed = L"ab中" + emoji + L"x" + high + L"y" + low + L"é";
  const std::wstring withZero(L"a\0b", 3);
  const std::string narrow =
      "n\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xC0\x80 \xED\xA0\x80 \x80 \xE4\xB8";
  const std::int64_t context = -1234567890123;
  const void* address = reinterpret_cast<const void*>(std::uintptr_t{0xABC});
  Utf8Check(__LINE__).expectSameAsWide(L"plain ASCII text");
  Utf8Check(__LINE__).expectSameAsWide(L"café|%s|ü\x7F\x80", std::wstring(L"ñ\x7F\xFF"));
  Utf8Check(__LINE__).expectSameAsWide(L"literal 中文 and é, %s then %%", mixed);
  Utf8Check(__LINE__).expectSameAsWide(L"%s|%.3s|%7s|%-9s|", emoji + emoji, emoji + emoji, emoji,
                                       mixed);
  // A pair split between the format and an argument, and between two arguments.
  Utf8Check(__LINE__).expectSameAsWide(high + L"%s" + high, low + L"z");
  Utf8Check(__LINE__).expectSameAsWide(L"%s%s%s", high, low, high);
  Utf8Check(__LINE__).expectSameAsWide(L"%s|%.4s|%6s", narrow, narrow, narrow);
  Utf8Check(__LINE__).expectSameAsWide(L"%c%c%c%c", L'中', 0x1F600, 0xD800, 0x110000);
  Utf8Check(__LINE__).expectSameAsWide(L"[%s]", withZero);
  Utf8Check(__LINE__).expectSameAsWide(L"%s", static_cast<wchar_t>(-3));
  Utf8Check(__LINE__).expectSameAsWide(L"context=%I64d,%d,%u,%05d,%-4d|%x %#X %o %p", context, -7,
                                       7u, 42, 3, 255, 255, 8, address);
  Utf8Check(__LINE__).expectSameAsWide(L"%f %.2e %g %08.3f %s", 1.5, -2.5e-7, 1e20, 3.25, L"end");
  Utf8Check(__LINE__).expectSameAsWide(L"%+d % d %.0d| %y %n end%", 5, 5, 0, 1);
}

TEST(MessageFormat, NarrowTextReadsAsTheWideConversionDoes) {
  // Valid text, a cut sequence, overlong, encoded surrogate, beyond U+10FFFF,
  // stray continuation bytes and a lead byte without its continuation.
  const std::vector<std::string> texts = {"plain",
                                          "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
                                          "\xE4\xB8",
                                          "\xC0\x80",
                                          "\xED\xA0\x80",
                                          "\xF4\x90\x80\x80",
                                          "\x80\xBFx",
                                          "\xE4x\xB8\xAD",
                                          "\xF8\x88\x80\x80\x80",
                                          "\xFF\xFE"};
  for (const std::string& text : texts) {
    EXPECT_EQ(formatMessage(L"%s", text), platform::fromUtf8(text)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace diag_test
