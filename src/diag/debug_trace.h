// Short trace lines on the debugger output (the system log on Linux):
//   <host program>[<process id>] ======>>>><message>\r\n
// with the message cut to its first 1,023 characters. No state, no lock, no
// file: callable from any thread at any time, also before the log is open.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "diag/message_format.h"

namespace diag {

inline constexpr std::size_t kTraceMessageLimit = 1023;

// The host executable's file name without folder and extension ("client"
// for C:\Program Files\Client\client.exe), whatever library this code is in.
[[nodiscard]] std::wstring hostProgramName();

// Formats and sends one trace line; never throws.
void debugTraceMessage(std::wstring_view format, FormatArgs args) noexcept;

template <class... Args>
void debugTrace(std::wstring_view format, const Args&... args) noexcept {
  debugTraceMessage(format, PackedFormatArgs<Args...>(args...).args());
}

}  // namespace diag
