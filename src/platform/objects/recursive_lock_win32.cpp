#include <windows.h>

#include <algorithm>

#include "platform/objects/recursive_lock.h"

namespace platform {

struct RecursiveLock::Native {
  CRITICAL_SECTION section;
};

RecursiveLock::RecursiveLock() : native_(std::make_unique<Native>()) {
  InitializeCriticalSection(&native_->section);
}

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(&native_->section); }

void RecursiveLock::lock() { EnterCriticalSection(&native_->section); }
void RecursiveLock::unlock() { LeaveCriticalSection(&native_->section); }

// A critical section has no timed enter: it is tried at short, growing
// intervals. Only a wait behind another holder gets here.
bool RecursiveLock::tryLockFor(std::uint32_t timeoutMs) {
  const DWORD started = GetTickCount();
  DWORD pauseMs = 1;
  while (TryEnterCriticalSection(&native_->section) == 0) {
    const DWORD waited = GetTickCount() - started;
    if (waited >= timeoutMs) return false;
    Sleep(std::min<DWORD>(pauseMs, timeoutMs - waited));
    pauseMs = std::min<DWORD>(pauseMs * 2, 16);
  }
  return true;
}

}  // namespace platform
