// Windows gives a new thread the process's affinity, not its creator's: no
// processor is contended here.
#include "contended_processor.h"

namespace stand_in_test {

struct ContendedProcessor::Affinity {};

ContendedProcessor::ContendedProcessor(const std::function<void()>& start) { start(); }

ContendedProcessor::~ContendedProcessor() = default;

}  // namespace stand_in_test
