#include "platform/text/wide_text.h"

namespace platform {

// Linux file names are UTF-8 bytes.
std::string toAnsiCodePage(std::wstring_view text) { return toUtf8(text); }

}  // namespace platform
