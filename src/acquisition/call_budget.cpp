#include "acquisition/call_budget.h"

#include <algorithm>

#include "platform/time/clock.h"

namespace acquisition {
namespace {

struct ThreadBudget {
  bool active = false;
  bool suspended = false;
  std::uint32_t startTick = 0;
  std::uint32_t limitMs = 0;
};
thread_local ThreadBudget budget;

// What the running call has left; nothing when none runs.
bool remainingMs(std::uint32_t& remaining) {
  if (!budget.active || budget.suspended) return false;
  const std::uint32_t elapsed = platform::tickCount() - budget.startTick;
  remaining = elapsed >= budget.limitMs ? 0 : budget.limitMs - elapsed;
  return true;
}

}  // namespace

CallBudget::CallBudget(std::uint32_t limitMs) : owner_(!budget.active) {
  if (owner_) budget = {true, false, platform::tickCount(), limitMs};
}

CallBudget::~CallBudget() {
  if (owner_) budget = {};
}

std::uint32_t CallBudget::limitFor(std::uint32_t limitMs) {
  std::uint32_t remaining = 0;
  return remainingMs(remaining) ? std::min(remaining, limitMs) : limitMs;
}

CallBudget::Suspended::Suspended() : wasSuspended_(budget.suspended) { budget.suspended = true; }

CallBudget::Suspended::~Suspended() { budget.suspended = wasSuspended_; }

bool lockWithinCall(platform::RecursiveLock& lock) {
  std::uint32_t remaining = 0;
  if (!remainingMs(remaining)) {
    lock.lock();
    return true;
  }
  return lock.tryLockFor(remaining);
}

}  // namespace acquisition
