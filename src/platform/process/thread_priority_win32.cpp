// Windows: the "Pro Audio" task of the multimedia class scheduler, else
// time-critical priority.
#include <windows.h>

#include <cstring>

#include "platform/process/thread_priority.h"

namespace platform {
namespace {

using SetTask = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
using RevertTask = BOOL(WINAPI*)(HANDLE);

template <class Function>
Function findFunction(HMODULE library, const char* name) {
  const FARPROC procedure = GetProcAddress(library, name);
  // Code addresses of one size: copy rather than cast between function types.
  Function function = nullptr;
  static_assert(sizeof function == sizeof procedure);
  std::memcpy(&function, &procedure, sizeof function);
  return function;
}

}  // namespace

AudioThreadPriority::AudioThreadPriority() {
  // avrt.dll exists from Vista on; loaded here so that its absence costs
  // only the fallback.
  if (HMODULE avrt = LoadLibraryW(L"avrt.dll")) {
    const auto setTask = findFunction<SetTask>(avrt, "AvSetMmThreadCharacteristicsW");
    DWORD taskIndex = 0;
    HANDLE task = setTask != nullptr ? setTask(L"Pro Audio", &taskIndex) : nullptr;
    if (task != nullptr) {
      library_ = avrt;
      task_ = task;
      raised_ = true;
      description_ = L"MMCSS Pro Audio";
      return;
    }
    FreeLibrary(avrt);
  }
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
    raised_ = true;
    description_ = L"time-critical";
  } else {
    description_ = L"unchanged (error " + std::to_wstring(GetLastError()) + L")";
  }
}

AudioThreadPriority::~AudioThreadPriority() {
  if (task_ == nullptr) return;
  auto* const avrt = static_cast<HMODULE>(library_);
  if (const auto revert = findFunction<RevertTask>(avrt, "AvRevertMmThreadCharacteristics")) {
    revert(static_cast<HANDLE>(task_));
  }
  FreeLibrary(avrt);
}

}  // namespace platform
