// Threads of our own on Windows: _beginthreadex, whose handle is the thread's
// own waitable handle.
#include <process.h>
#include <windows.h>

#include <memory>

#include "platform/thread.h"

namespace platform {
namespace {

unsigned __stdcall threadMain(void* argument) {
  std::unique_ptr<std::function<std::uint32_t()>> body(
      static_cast<std::function<std::uint32_t()>*>(argument));
  return (*body)();  // an exception ends the process, as with std::thread
}

}  // namespace

Handle beginThread(std::function<std::uint32_t()> body) {
  if (!body) return nullptr;
  std::unique_ptr<std::function<std::uint32_t()>> start;
  try {
    start = std::make_unique<std::function<std::uint32_t()>>(std::move(body));
  } catch (...) {
    return nullptr;
  }
  const std::uintptr_t thread = _beginthreadex(nullptr, 0, threadMain, start.get(), 0, nullptr);
  if (thread == 0) return nullptr;
  static_cast<void>(start.release());  // the thread owns it now
  return reinterpret_cast<Handle>(thread);
}

bool threadExitCode(Handle thread, std::uint32_t& exitCode) {
  // Not GetExitCodeThread alone: a thread may return STILL_ACTIVE itself.
  if (thread == nullptr || WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (!GetExitCodeThread(thread, &code)) return false;
  exitCode = code;
  return true;
}

}  // namespace platform
