// One launch of the sampler, as one value: the names its objects carry, the
// token and process id it was started with, and the handles that watch it.
//
// Made whole by _spawn_helper (or, standing for no sampler, from the prefix
// alone) and never changed afterwards: the service holds its current one by
// shared pointer under a leaf lock and replaces it whole at a launch; the
// capture thread serving it and any exchange waiting on it hold the same
// pointer, so its handles stay open (and on Windows their values are never
// reused by another object) while anyone still waits on them. Closing the
// handles, when the last holder lets go, never ends the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ipc/named_objects.h"
#include "platform/objects/kernel_objects.h"

namespace acquisition {

struct LaunchedSampler {
  // No sampler to watch; its channels keep the names of `prefix` (the last
  // launch's) until a launch succeeds.
  static std::shared_ptr<const LaunchedSampler> none(std::wstring prefix) {
    auto sampler = std::make_shared<LaunchedSampler>();
    sampler->prefix = std::move(prefix);
    return sampler;
  }

  [[nodiscard]] bool watched() const { return !waitList.empty(); }
  // The process to end, or to watch beside a wait; null when none.
  [[nodiscard]] platform::Handle processHandle() const {
    return waitList.empty() ? nullptr : waitList.front();
  }

  std::wstring prefix;            // of every object name of this launch
  std::uint64_t launchToken = 0;  // handed to the sampler at launch; 0: none
  std::uint32_t processId = 0;    // 0: none
  // Owned; null when the handles belong to someone else (a test's stand-in).
  ipc::KernelHandle process;
  ipc::KernelHandle thread;
  // What an exchange waits on beside its response: process, then main
  // thread. Empty: no sampler (none launched, or its launch failed).
  std::vector<platform::Handle> waitList;
};

}  // namespace acquisition
