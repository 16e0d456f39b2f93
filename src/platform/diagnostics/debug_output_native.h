// The system end of the debugger output, one per platform; the portable part
// in debug_output.cpp decides whether a line goes here or to a test sink.
#pragma once

#include <string_view>

namespace platform {

void writeNativeDebugOutput(std::wstring_view text);

}  // namespace platform
