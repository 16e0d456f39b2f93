// Wide text as the tests compare it with files and log lines (UTF-8).
#pragma once

#include <string>
#include <string_view>

#include "platform/text/wide_text.h"

namespace test_support {

[[nodiscard]] inline std::string narrow(std::wstring_view text) { return platform::toUtf8(text); }

}  // namespace test_support
