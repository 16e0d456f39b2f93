// Windows stops no whole process at once: nothing is held up here.
#include "stalled_process.h"

namespace stand_in_test {

std::optional<std::chrono::microseconds> stallThisProcess(std::chrono::milliseconds /*time*/) {
  return std::nullopt;
}

}  // namespace stand_in_test
