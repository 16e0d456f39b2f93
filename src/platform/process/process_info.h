// Identity of the current process and thread, and of its executable image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The folder that `relative` ('/'-separated, each ".." taken off lexically)
// leads to from the folder of this code's own image, with a trailing "/":
// where an installed tree keeps what the module launches and loads. Empty
// when the image's path is unknown or a ".." would climb past its root, so
// nothing is ever looked up against the current directory.
[[nodiscard]] std::wstring folderFromOwnImage(std::wstring_view relative);

// The ids of the processes running now (Linux: /proc; Windows: a Toolhelp
// snapshot); empty when the system gives no list.
[[nodiscard]] std::vector<std::uint32_t> runningProcessIds();

}  // namespace platform
