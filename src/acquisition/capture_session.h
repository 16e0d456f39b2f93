// What one capture thread owns for its whole run.
#pragma once

#include <cstdint>
#include <string>

#include "ipc/named_objects.h"

namespace acquisition {

// Made by _startModule under all four locks, then owned by the new capture
// thread alone. The handles are the thread's own duplicates of the
// sampler's process and main thread handles: the service closes its own
// when it relaunches, and on Windows a closed handle's value may be reused
// by an unrelated object.
struct CaptureSession {
  std::uint64_t generation = 0;   // the service's captureGeneration_ at creation
  std::wstring prefix;            // the instance prefix of the sampler it serves
  std::uint64_t launchToken = 0;  // the token that sampler was handed; 0: none
  std::uint32_t processId = 0;    // that sampler's process id
  ipc::KernelHandle process;
  ipc::KernelHandle thread;
  bool retryOnly = false;  // no sampler to serve: only tries the launch again
  // The capture thread this one replaced: this one ends only after it, so
  // that joining the current thread joins every one before it.
  ipc::KernelHandle previousThread;
};

}  // namespace acquisition
