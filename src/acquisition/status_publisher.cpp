#include "acquisition/status_publisher.h"

#include <algorithm>
#include <vector>

#include "ipc/protocol.h"
#include "platform/process/process_info.h"
#include "platform/time/clock.h"

namespace acquisition {

StatusPublisher::StatusPublisher(std::int32_t instanceType) {
  platform::MutexGuard guard(mutex_);
  record_ = std::make_unique<ipc::SharedMemory>(
      ipc::statusRecordName(platform::currentProcessId(), instanceType),
      ipc::StatusRecordBlock::kSize);
  status_.hostProcessId = platform::currentProcessId();
  status_.instanceType = instanceType;
  lastPublishTick_ = platform::tickCount();
  status_.writtenTick = lastPublishTick_;
  if (record_) ipc::writeStatusRecord(record_->bytes(), status_);
}

void StatusPublisher::setSampler(std::uint32_t processId) {
  platform::MutexGuard guard(mutex_);
  // Every sampler after the first is a relaunch, as audiohost monitor counts.
  if (status_.samplerProcessId != 0) ++status_.relaunches;
  status_.samplerProcessId = processId;
}

void StatusPublisher::setWanted(ipc::ContextKind kind, std::int64_t context, bool wanted) {
  platform::MutexGuard guard(mutex_);
  if (wanted) {
    wanted_.insert({kind, context});
  } else {
    wanted_.erase({kind, context});
  }
}

void StatusPublisher::withdraw() {
  platform::MutexGuard guard(mutex_);
  record_.reset();
}

bool StatusPublisher::due() {
  platform::MutexGuard guard(mutex_);
  return platform::tickCount() - lastPublishTick_ >= kStatusIntervalMs;
}

void StatusPublisher::publish(bool samplerRunning,
                              std::span<const ipc::ContextStatus> captureFigures) {
  platform::MutexGuard guard(mutex_);
  std::vector<ipc::ContextStatus> entries;
  for (const auto& key : wanted_) {
    ipc::ContextStatus entry;
    entry.kind = key.first;
    entry.context = key.second;
    entry.wanted = true;
    entry.running = samplerRunning;
    const auto figures =
        std::find_if(captureFigures.begin(), captureFigures.end(), [&](const auto& counted) {
          return key.first == ipc::ContextKind::capture && counted.context == key.second;
        });
    if (figures != captureFigures.end()) {
      entry.hasBlock = figures->hasBlock;
      entry.lastBlockTick = figures->lastBlockTick;
      entry.handedOn = figures->handedOn;
      entry.knownLost = figures->knownLost;
      entry.possiblyLost = figures->possiblyLost;
    }
    entries.push_back(entry);
  }
  const bool captureWanted = std::any_of(wanted_.begin(), wanted_.end(), [](const auto& key) {
    return key.first == ipc::ContextKind::capture;
  });
  // Contexts counted but no longer wanted, and the total (wanted while any
  // capture context is), after those.
  for (const ipc::ContextStatus& counted : captureFigures) {
    if (wanted_.count({ipc::ContextKind::capture, counted.context}) != 0) continue;
    ipc::ContextStatus entry = counted;
    entry.kind = ipc::ContextKind::capture;
    entry.wanted = counted.context == ipc::kAllContexts && captureWanted;
    entry.running = entry.wanted && samplerRunning;
    entries.push_back(entry);
  }
  if (entries.size() > ipc::ServiceStatus::kMaxContexts) {
    entries.resize(ipc::ServiceStatus::kMaxContexts);
  }
  status_.samplerRunning = samplerRunning;
  status_.contexts = std::move(entries);
  lastPublishTick_ = platform::tickCount();
  status_.writtenTick = lastPublishTick_;
  if (record_) ipc::writeStatusRecord(record_->bytes(), status_);
}

}  // namespace acquisition
