// Threads of our own on Windows: _beginthreadex, whose handle is the thread's
// own waitable handle.
#include <process.h>
#include <windows.h>

#include <memory>

#include "platform/process/thread.h"

namespace platform {
namespace {

unsigned __stdcall threadMain(void* argument) {
  std::unique_ptr<std::function<std::uint32_t()>> body(
      static_cast<std::function<std::uint32_t()>*>(argument));
  return (*body)();  // an exception ends the process, as with std::thread
}

struct ModuleThreadStart {
  std::function<std::uint32_t()> body;
  HMODULE module = nullptr;
};

DWORD WINAPI moduleThreadMain(void* argument) {
  auto* start = static_cast<ModuleThreadStart*>(argument);
  const HMODULE module = start->module;
  DWORD code = 0;
  {
    std::unique_ptr<ModuleThreadStart> owned(start);
    code = owned->body();  // an exception ends the process, as with std::thread
  }
  // Nothing of this library runs after this call: it returns in kernel32.
  FreeLibraryAndExitThread(module, code);
}

}  // namespace

Handle beginModuleThread(std::function<std::uint32_t()> body) {
  if (!body) return nullptr;
  std::unique_ptr<ModuleThreadStart> start;
  try {
    start = std::make_unique<ModuleThreadStart>();
    start->body = std::move(body);
  } catch (...) {
    return nullptr;
  }
  // Pinned by the creator, so the library cannot go between CreateThread and
  // the thread's first instruction.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&moduleThreadMain), &start->module)) {
    return nullptr;
  }
  const HMODULE module = start->module;
  const HANDLE thread = CreateThread(nullptr, 0, moduleThreadMain, start.get(), 0, nullptr);
  if (thread == nullptr) {
    FreeLibrary(module);
    return nullptr;
  }
  static_cast<void>(start.release());  // the thread owns it now
  return thread;
}

bool unloadJoinsModuleThreads() { return false; }

bool joinThread(Handle thread, std::uint32_t timeoutMs) {
  if (thread == nullptr || GetThreadId(thread) == GetCurrentThreadId()) return false;
  // A thread handle is signalled only once the thread has left entirely.
  return WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
}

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
