// Signals the sampler turns into plain failures: a file-size limit it
// inherits from its host (SIGXFSZ on Linux) would otherwise end it at the
// first write past the limit (its log, the sound server's shared memory)
// instead of making that write fail.
#pragma once

namespace audiosample {

void keepWriteFailuresAsErrors();

}  // namespace audiosample
