// What the storm test does to a sampler from outside, and what its watchdog
// shows when a call hangs.
#pragma once

#include <cstdint>

namespace acquisition_test {

// Stops every thread of the process, as a sampler stuck in a driver would
// be, for at most 30 s; false where the platform cannot.
bool pauseProcess(std::uint32_t pid);
void resumeProcess(std::uint32_t pid);

// Prints every thread's stack of this process to stderr, where a debugger
// is at hand (gdb on Linux); otherwise says it cannot.
void printAllThreadStacks();

}  // namespace acquisition_test
