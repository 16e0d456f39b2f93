#include <windows.h>

#include <cstdio>

#include "process_pause.h"

namespace acquisition_test {

// Suspending another process's threads one by one is not what a stuck
// sampler looks like closely enough under Wine; the storm only kills there.
bool pauseProcess(std::uint32_t /*pid*/) { return false; }

void resumeProcess(std::uint32_t /*pid*/) {}

void printAllThreadStacks() { std::fputs("(no stacks on this platform)\n", stderr); }

}  // namespace acquisition_test
