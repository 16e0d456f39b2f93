// Conversions between the module's wide text (UTF-16 on Windows, UTF-32 on
// Linux) and 8-bit text. Invalid input is replaced by U+FFFD, never dropped
// silently and never read past its end.
#pragma once

#include <string>
#include <string_view>

namespace platform {

[[nodiscard]] std::string toUtf8(std::wstring_view text);
[[nodiscard]] std::wstring fromUtf8(std::string_view text);

// Decodes the UTF-8 sequence at text[i] (i < text.size()) and moves i past
// it. A bad sequence yields U+FFFD for its first byte; a continuation byte
// that does not fit is left for the next call. fromUtf8 reads text this way.
[[nodiscard]] char32_t decodeUtf8(std::string_view text, std::size_t& i);

// The system's 8-bit code page for file names handed to 8-bit APIs: the ANSI
// code page on Windows (unmappable characters become its default character),
// UTF-8 on Linux.
[[nodiscard]] std::string toAnsiCodePage(std::wstring_view text);

}  // namespace platform
