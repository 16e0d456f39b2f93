// What the ipc tests and their peer program agree on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ipc_test {

// Events the peer sets when it is ready, and waits on before it leaves.
inline constexpr const wchar_t* kReadySuffix = L"_ready";
inline constexpr const wchar_t* kDoneSuffix = L"_done";
// Memory of 4 bytes where "wait-event" leaves its wait result.
inline constexpr const wchar_t* kResultSuffix = L"_result";
// Objects of the "hold" scenario: memory <name>, event <name>e, mutex <name>m.
inline constexpr const wchar_t* kHeldEventSuffix = L"e";
inline constexpr const wchar_t* kHeldMutexSuffix = L"m";
inline constexpr std::uint64_t kHeldMemorySize = 64;
// "report": memory of this size with four lines: the command line as the
// peer received it, argc, its current folder and the value of kProbeVariable.
inline constexpr std::uint64_t kReportSize = 4096;
inline constexpr const char* kProbeVariable = "XDG_DATA_HOME";  // set for every test

// The byte at `index` of the test pattern `seed`.
constexpr std::byte pattern(std::size_t index, unsigned seed) {
  return static_cast<std::byte>((index * 7 + seed * 31 + (index >> 8)) & 0xFF);
}

}  // namespace ipc_test
