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

}  // namespace platform
