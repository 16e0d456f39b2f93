// Identity of the current process and thread, and of its executable image.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

[[nodiscard]] std::uint32_t currentProcessId();
[[nodiscard]] std::uint32_t currentThreadId();

// Full path of the process image (the host executable, never this library):
// GetModuleFileNameW(nullptr) on Windows, /proc/self/exe on Linux.
[[nodiscard]] std::wstring hostExecutablePath();

// Full path of the image this code is linked into (the module's own library
// when called from it): GetModuleHandleExW from an address on Windows,
// dladdr on Linux. Empty when the system gives no absolute path, so that no
// caller ever resolves a file against the current directory.
[[nodiscard]] std::wstring ownImagePath();

}  // namespace platform
