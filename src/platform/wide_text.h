// Conversions between the module's wide text (UTF-16 on Windows, UTF-32 on
// Linux) and 8-bit text. Invalid input is replaced by U+FFFD, never dropped
// silently and never read past its end.
#pragma once

#include <string>
#include <string_view>

namespace platform {

[[nodiscard]] std::string toUtf8(std::wstring_view text);
[[nodiscard]] std::wstring fromUtf8(std::string_view text);

// The system's 8-bit code page for file names handed to 8-bit APIs: the ANSI
// code page on Windows (unmappable characters become its default character),
// UTF-8 on Linux.
[[nodiscard]] std::string toAnsiCodePage(std::wstring_view text);

}  // namespace platform
