// Threads of our own whose handle is waitable like a Win32 thread handle:
// signalled once the thread function has returned.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/objects/kernel_objects.h"

namespace platform {

// _beginthreadex with the default stack size, running at once. Null on
// failure. The handle is closed with closeHandle; closing does not end or
// detach-and-forget the thread's bookkeeping before it has finished.
[[nodiscard]] Handle beginThread(std::function<std::uint32_t()> body);

// A thread that may still run when the host unloads this library. On Windows
// it holds a reference to the module that contains this code
// (GetModuleHandleExW with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) and leaves
// through FreeLibraryAndExitThread, so the library stays mapped until the
// thread is gone and the unload (under the loader lock) never waits for it.
// On Linux it is an ordinary thread: the unload must end it and joinThread it.
[[nodiscard]] Handle beginModuleThread(std::function<std::uint32_t()> body);

// True where unloading the library must end and join its module threads
// (Linux); false where they keep the library loaded themselves (Windows).
[[nodiscard]] bool unloadJoinsModuleThreads();

// Waits up to timeoutMs for the thread to end and, on Linux, joins it, so
// that none of its instructions run afterwards. False on time-out, for a
// thread that cannot be joined, or when called from that thread itself.
[[nodiscard]] bool joinThread(Handle thread, std::uint32_t timeoutMs);

// GetExitCodeThread: false while the thread still runs.
[[nodiscard]] bool threadExitCode(Handle thread, std::uint32_t& exitCode);

}  // namespace platform
