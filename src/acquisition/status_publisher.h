// The service's status record (ipc/status_record.h): what audiohost top and
// any other program of the user may read about it.
//
// Owned by the service, which makes it at construction and keeps it for its
// life. Entered by host threads (a context wanted or no longer wanted, under
// that table's lock), by whoever launches the sampler (all four locks) and by
// the capture thread, which publishes at most every kStatusIntervalMs while
// it runs. Its own mutex is a leaf, held for no call out; publishing takes
// none of the service's four locks.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <utility>

#include "ipc/named_objects.h"
#include "ipc/status_record.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"

namespace acquisition {

// The capture thread's pace of publishing: the record's figures are never
// older than this while the thread runs.
inline constexpr std::uint32_t kStatusIntervalMs = 250;

class StatusPublisher {
 public:
  explicit StatusPublisher(std::int32_t instanceType);
  StatusPublisher(const StatusPublisher&) = delete;
  StatusPublisher& operator=(const StatusPublisher&) = delete;

  // A sampler launched; each after the first counts as a relaunch.
  void setSampler(std::uint32_t processId);
  void setWanted(ipc::ContextKind kind, std::int64_t context, bool wanted);
  // Writes the record now: the wanted contexts with the capture figures
  // (one entry per capture context counted, the all-contexts total among
  // them), the wanted ones first when there are more than fit.
  void publish(bool samplerRunning, std::span<const ipc::ContextStatus> captureFigures);
  // True when kStatusIntervalMs passed since the last publish.
  [[nodiscard]] bool due();
  // At unload: the record goes with the library (nothing can write it any
  // more), though the service object stays; later publishes write nothing.
  void withdraw();

 private:
  platform::Mutex mutex_;
  std::unique_ptr<ipc::SharedMemory> record_ GUARDED_BY(mutex_);
  ipc::ServiceStatus status_ GUARDED_BY(mutex_);
  std::set<std::pair<ipc::ContextKind, std::int64_t>> wanted_ GUARDED_BY(mutex_);
  std::uint32_t lastPublishTick_ GUARDED_BY(mutex_) = 0;
};

}  // namespace acquisition
