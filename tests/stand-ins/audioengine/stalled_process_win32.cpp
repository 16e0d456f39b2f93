// Nothing is held up here. Under Wine the audio client's buffer, and the
// stream to the Linux server that Wine feeds from it, are Wine's own, inside
// this process: held up with it, they leave the server without audio after
// a few milliseconds however much the engine keeps there (a 300 ms client
// buffer left a 40 ms gap in a 46 ms stall). On Windows the audio engine
// that plays the client's buffer is a process of its own.
#include "stalled_process.h"

namespace stand_in_test {

bool processStallsHere() { return false; }

std::optional<std::chrono::microseconds> stallThisProcess(std::chrono::milliseconds /*time*/) {
  return std::nullopt;
}

}  // namespace stand_in_test
