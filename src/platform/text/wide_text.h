// Conversions between the module's wide text (UTF-16 on Windows, UTF-32 on
// Linux) and 8-bit text. Invalid input is replaced by U+FFFD, never dropped
// silently and never read past its end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

[[nodiscard]] std::string toUtf8(std::wstring_view text);
[[nodiscard]] std::wstring fromUtf8(std::string_view text);

// Decodes the UTF-8 sequence at text[i] (i < text.size()) and moves i past
// it. A bad sequence yields U+FFFD for its first byte; a continuation byte
// that does not fit is left for the next call. fromUtf8 reads text this way.
[[nodiscard]] char32_t decodeUtf8(std::string_view text, std::size_t& i);

// One code point written as UTF-8 at out, which has room for kMaxUtf8Bytes,
// or as wide text into units; both return how many they wrote. Surrogates
// and codes beyond U+10FFFF become U+FFFD. Allocation-free, for writers
// that fill a buffer of their own (toUtf8 and fromUtf8 use them too).
inline constexpr std::size_t kMaxUtf8Bytes = 4;
inline constexpr char32_t kReplacementCharacter = 0xFFFD;
std::size_t encodeUtf8(char32_t code, char* out);
std::size_t encodeWide(char32_t code, wchar_t (&units)[2]);

// The system's 8-bit code page for file names handed to 8-bit APIs: the ANSI
// code page on Windows (unmappable characters become its default character),
// UTF-8 on Linux.
[[nodiscard]] std::string toAnsiCodePage(std::wstring_view text);

}  // namespace platform
