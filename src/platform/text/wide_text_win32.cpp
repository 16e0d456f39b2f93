/*
 * Converts wide text to the ANSI code page in two passes, one to measure and one to write.
 */
#include <windows.h>

#include "platform/text/wide_text.h"

namespace platform {

std::string toAnsiCodePage(std::wstring_view text) {
  // WideCharToMultiByte treats a zero length as an error.
  if (text.empty()) return {};
  const int wideLength = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_ACP, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), wideLength, out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace platform
