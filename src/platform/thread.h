// Threads of our own whose handle is waitable like a Win32 thread handle:
// signalled once the thread function has returned.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/kernel_objects.h"

namespace platform {

// _beginthreadex with the default stack size, running at once. Null on
// failure. The handle is closed with closeHandle; closing does not end or
// detach-and-forget the thread's bookkeeping before it has finished.
[[nodiscard]] Handle beginThread(std::function<std::uint32_t()> body);

// GetExitCodeThread: false while the thread still runs.
[[nodiscard]] bool threadExitCode(Handle thread, std::uint32_t& exitCode);

}  // namespace platform
