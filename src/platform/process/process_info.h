// Identity of the current process and thread, and of its executable image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

[[nodiscard]] std::uint32_t currentProcessId();
[[nodiscard]] std::uint32_t currentThreadId();

// Full path of the process image (the host executable, never this library):
// GetModuleFileNameW(nullptr) on Windows, /proc/self/exe on Linux. Whole or
// not at all: empty when the system cannot give the full path (unreadable,
// longer than it reports, not absolute), never a cut or relative one.
[[nodiscard]] std::wstring hostExecutablePath();
// The same, asking the system first with a buffer of firstBufferLength
// characters, which then grows; tests give a short one to see a path that
// does not fit at first still come out whole.
[[nodiscard]] std::wstring hostExecutablePath(std::size_t firstBufferLength);

// Full path of the image this code is linked into (the module's own library
// when called from it): GetModuleHandleExW from an address on Windows,
// dladdr on Linux. Empty when the system gives no absolute path, so that no
// caller ever resolves a file against the current directory.
[[nodiscard]] std::wstring ownImagePath();

}  // namespace platform
