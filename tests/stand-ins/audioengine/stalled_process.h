// This whole process held up for a while, every thread of it at once, as a
// machine too busy to run it (or a runtime that stops its threads) holds it
// up, while the sound server and every other process run on. Linux, where a
// process of real-time priority may stop it and let it go on time (util-
// linux's chrt, bash and kill); not under Wine (stalled_process_win32.cpp
// says why).
//
// Called by a test on its own thread, which is held up with the rest.
#pragma once

#include <chrono>
#include <optional>

namespace stand_in_test {

// False where stallThisProcess never holds anything up.
[[nodiscard]] bool processStallsHere();

// Holds the process up for about `time` and returns how long it was held,
// as the stopper measured it; nullopt when it could not be done.
[[nodiscard]] std::optional<std::chrono::microseconds> stallThisProcess(
    std::chrono::milliseconds time);

}  // namespace stand_in_test
