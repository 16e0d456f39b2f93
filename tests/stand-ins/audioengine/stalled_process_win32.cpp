// Windows has no stop of a whole process that a process of ours could time
// from outside (Wine's processes are held up only thread by thread).
#include "stalled_process.h"

namespace stand_in_test {

std::optional<std::chrono::milliseconds> stallThisProcess(std::chrono::milliseconds /*time*/) {
  return std::nullopt;
}

}  // namespace stand_in_test
