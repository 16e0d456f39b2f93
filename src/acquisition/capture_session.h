// What one capture thread owns for its whole run.
#pragma once

#include <cstdint>
#include <memory>

#include "acquisition/launched_sampler.h"

namespace acquisition {

// Made by _startModule under all four locks, then owned by the new capture
// thread alone. Its share of the launch keeps the sampler's handles open
// while it watches them, whatever the service has launched since.
struct CaptureSession {
  std::uint64_t generation = 0;  // the service's captureGeneration_ at creation
  // The launch it serves; null for a thread that only retries the launch.
  std::shared_ptr<const LaunchedSampler> sampler;
  bool retryOnly = false;  // no sampler to serve: only tries the launch again
  // Set once the thread has seen that it is to end (unInit, a replacement,
  // the unload): it ends then, even if an init or a start clears the flag
  // that told it before it has gone, and never takes its end for a lost
  // sampler.
  bool endSeen = false;
  // The capture thread this one replaced: this one ends only after it, so
  // that joining the current thread joins every one before it.
  ipc::KernelHandle previousThread;
};

}  // namespace acquisition
