/*
 * Backs RecursiveLock with a critical section, which its owning thread may enter again; other
 * threads get in after as many unlocks as locks.
 */
#include <windows.h>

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

}  // namespace platform
