// The debugger output: OutputDebugStringW on Windows; on Linux the system log
// at LOG_USER | LOG_DEBUG, without openlog, so the host's ident stays its own.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Sends one line, whole, in one call.
void outputDebugString(std::wstring_view text);

// Test seam: while a sink is set, lines go to it instead of the system.
using DebugOutputSink = std::function<void(std::wstring_view)>;
void setDebugOutputSinkForTesting(DebugOutputSink sink);

}  // namespace platform
