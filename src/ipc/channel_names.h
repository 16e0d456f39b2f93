// How every kernel object of a service and its sampler is named. Names are
// wide strings built by plain concatenation; the sampler builds the same
// names from its command line and its own process id.
//
//   instance prefix  = sampler command line + sampler process id
//                      ("audiosample_1" + "900" -> "audiosample_1900");
//                      for any command line but the stem and one digit
//                      (instance types 0 to 9), with "_" between
//                      ("audiosample_11" + "5" -> "audiosample_11_5"), since
//                      "audiosample_1" + "15" would name the same objects
//   block name       = prefix + kind word
//                      (output channels: + "_id" + signed decimal context)
//   event name       = block name + "Signal"
//   mutex name       = block name + "Lock"  (locked channels only)
//
// The kind words and suffixes are in protocol.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/protocol.h"

namespace ipc {

// "audiosample_" followed by the instance type in signed decimal
// ("audiosample_%I64d"): the sampler's command line.
[[nodiscard]] std::wstring samplerCommandLine(std::int64_t instanceType);

// Between the command line and the process id unless the command line is
// the stem and a single digit (whose names peers already rely on).
inline constexpr std::wstring_view kInstancePrefixSeparator = L"_";

// True for "audiosample_0" to "audiosample_9".
[[nodiscard]] bool singleDigitInstanceType(std::wstring_view commandLine);

// The command line, the separator unless singleDigitInstanceType, and the
// process id in decimal, no leading zeros.
[[nodiscard]] std::wstring instancePrefix(std::wstring_view commandLine, std::uint32_t processId);

// prefix + kind word.
[[nodiscard]] std::wstring blockName(std::wstring_view prefix, std::wstring_view kindWord);

// prefix + "AUDIO_OUTPUT_DATA_TRANS_CHANNEL" + "_id" + context in signed
// decimal (a minus sign for negative numbers, no leading zeros).
[[nodiscard]] std::wstring outputChannelBlockName(std::wstring_view prefix, std::int64_t context);

[[nodiscard]] std::wstring eventName(std::wstring_view blockName);
[[nodiscard]] std::wstring mutexName(std::wstring_view blockName);

}  // namespace ipc
