/*
 * Ignores SIGXFSZ process-wide, so a write past the limit returns an error.
 */
#include <signal.h>

#include "process_signals.h"

namespace audiosample {

void keepWriteFailuresAsErrors() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace audiosample
