#include "process_signals.h"

namespace audiosample {

void keepWriteFailuresAsErrors() {}  // a failed write is an error already

}  // namespace audiosample
