// The capture thread: receives what the sampler writes into the input data
// channel, hands every audio block to the receivers of the audio data signal
// (every block written since its last read, in the order the sampler's
// sequence record gives, else as far as the contents tell: capture_reader.h),
// counts what was lost per context, watches the sampler (its process, its
// main thread, 8 s of silence) and relaunches it when it is lost, trying
// again while a relaunch fails; it also sends a settings change that could
// not be sent while an answer was owed.
//
// Threads: one current capture thread per service, started by
// _startModule, at raised scheduling priority; the one it replaced may
// still run (in a receiver, or relaunching), but only one at a time is in
// its receive loop, and each ends only after the one it replaced. While it
// receives and emits it holds no service lock (only the channel's mutex,
// bounded); receivers run on it. The relaunch takes all four locks in
// their order. The trace counters are module-wide atomics; the per-context
// counts are the service's, under captureCountsMutex_ (a leaf, held for no
// call out).
#include <array>
#include <atomic>
#include <span>
#include <utility>
#include <vector>

#include "acquisition/audio_acquisition.h"
#include "acquisition/capture_reader.h"
#include "acquisition/capture_session.h"
#include "diag/debug_trace.h"
#include "diag/module_log.h"
#include "ipc/blocks.h"
#include "ipc/channel_names.h"
#include "ipc/channels.h"
#include "platform/process/thread.h"
#include "platform/process/thread_priority.h"
#include "platform/time/clock.h"

namespace acquisition {

using diag::debugTrace;
using diag::ModuleLogger;

namespace {

// Shared by every service of the process; for the trace only.
std::atomic<std::int64_t> audioBlockCount{0};
std::atomic<std::uint32_t> audioBlockReportTick{0};
std::atomic<std::int64_t> heartbeatCount{0};
std::atomic<std::uint32_t> heartbeatReportTick{0};

// True when more than intervalMs passed since the last report, which then
// becomes now.
bool reportDue(std::atomic<std::uint32_t>& lastReport, std::uint32_t intervalMs) {
  const std::uint32_t now = platform::tickCount();
  if (now - lastReport.load() <= intervalMs) return false;
  lastReport.store(now);
  return true;
}

void countHeartbeat(std::int64_t context) {
  const std::int64_t count = heartbeatCount.fetch_add(1) + 1;
  if (reportDue(heartbeatReportTick, kHeartbeatTraceIntervalMs)) {
    debugTrace(L"pkr-Audio:kelvAudioAcquisition  采集端--心跳(context=%I64d) iDataCount=%I64d.",
               context, count);
  }
}

// At most one capture thread hands blocks on at a time: one that replaced
// another still inside a receiver (or still handing on the rest of its
// look) waits until that one has left its receive loop. Held from the
// wait's end to the receive loop's end, also when a receiver throws.
class ReceiveTurn {
 public:
  ReceiveTurn(std::atomic<std::uint64_t>& holder, std::uint64_t generation)
      : holder_(holder), generation_(generation) {}
  ~ReceiveTurn() { release(); }
  ReceiveTurn(const ReceiveTurn&) = delete;
  ReceiveTurn& operator=(const ReceiveTurn&) = delete;

  // True once held.
  bool tryTake() {
    std::uint64_t none = 0;
    if (!held_) held_ = holder_.compare_exchange_strong(none, generation_);
    return held_;
  }
  [[nodiscard]] bool held() const { return held_; }
  void release() {
    if (held_) holder_.store(0);
    held_ = false;
  }

 private:
  std::atomic<std::uint64_t>& holder_;
  const std::uint64_t generation_;
  bool held_ = false;
};

// Closes the handle of the thread this one replaced once that has ended.
void forgetEndedPreviousThread(CaptureSession& session) {
  if (session.previousThread && platform::joinThread(session.previousThread.get(), 0)) {
    session.previousThread.reset();
  }
}

}  // namespace

std::uint32_t kelvAudioAcquisition::MicAudioOuputThread(kelvAudioAcquisition* service,
                                                        CaptureSession& session) {
  ModuleLogger::info(L"kelvAudioAcquisition::MicAudioOuputThread");
  std::uint32_t result = 0;
  if (service != nullptr) {
    try {
      result = session.retryOnly || !session.sampler ? service->retryRelaunchWhileWanted(session)
                                                     : service->_MicAudioOuputThread(session);
    } catch (...) {
      // A receiver that throws ends the thread; nothing is relaunched.
      ModuleLogger::error(L"kelvAudioAcquisition::MicAudioOuputThread Excption ...");
      result = 0;
    }
  }
  // Whoever joins this thread (the unload, the service's end) joins only
  // the current one: the one it replaced must have ended by then.
  if (session.previousThread) {
    static_cast<void>(platform::joinThread(session.previousThread.get(), platform::kInfinite));
  }
  return result;
}

bool kelvAudioAcquisition::captureThreadShouldEnd(CaptureSession& session) const {
  if (!session.endSeen) {
    session.endSeen = m_bExit.load() || m_bExitThread.load() || unloading_.load() ||
                      captureGeneration_.load() != session.generation;
  }
  return session.endSeen;
}

std::uint32_t kelvAudioAcquisition::_MicAudioOuputThread(CaptureSession& session) {
  ModuleLogger::info(L"kelvAudioAcquisition::_MicAudioOuputThread enter thread");
  // A block is lost only when this thread (with its receivers) is not back
  // within 16 blocks; a busy machine must not cause that.
  const platform::AudioThreadPriority priority;
  ModuleLogger::info(L"kelvAudioAcquisition::_MicAudioOuputThread priority=%s",
                     priority.description());
  platform::sleepMs(kCaptureStartDelayMs);

  const LaunchedSampler& sampler = *session.sampler;
  const auto channel =
      std::make_shared<ipc::InputDataChannel>(ipc::blockName(sampler.prefix, ipc::kInputDataKind));
  // Made or opened as the sampler does; one that writes none leaves it zeroed.
  const ipc::SharedMemory record(ipc::blockName(sampler.prefix, ipc::kInputSequenceKind),
                                 ipc::InputSequenceRecordBlock::kSize);
  if (sampler.waitList.size() < 2 || sampler.waitList[0] == nullptr ||
      sampler.waitList[1] == nullptr) {
    ModuleLogger::error(L"kelvAudioAcquisition::_MicAudioOuputThread process handle null.");
    return 0;
  }
  std::vector<platform::Handle> waitList{sampler.waitList[0], sampler.waitList[1]};
  // Without an event nothing can be signalled: the silence rule then
  // relaunches the sampler.
  if (channel->eventHandle() != nullptr) waitList.push_back(channel->eventHandle());
  const std::uint32_t eventIndex = 2;
  // The sampler may hold the channel's mutex; a stuck one must not freeze
  // this thread (the silence rule then relaunches it), a dead one is not
  // waited for.
  const ipc::MutexWait mutexWait{kActionTimeoutMs, sampler.waitList[0]};

  CaptureReader reader(sampler.processId, sampler.launchToken);
  // What the ring holds now was written before this channel was made.
  static_cast<void>(channel->read(
      [&](std::span<const std::byte> block) { reader.prime(block, record.bytes()); }, mutexWait));
  publishStatus();
  ReceiveTurn turn(receivingGeneration_, session.generation);
  for (bool logged = false; !turn.tryTake() && !captureThreadShouldEnd(session);) {
    if (!std::exchange(logged, true)) {
      ModuleLogger::info(L"kelvAudioAcquisition::_MicAudioOuputThread wait previous thread");
    }
    platform::sleepMs(kCaptureWaitCycleMs);
  }
  const bool receiving = turn.held();
  std::uint32_t lastInputTick = platform::tickCount();
  while (receiving && !captureThreadShouldEnd(session)) {
    forgetEndedPreviousThread(session);
    if (settingsUnsent_.load()) sendUnsentSettings(session);
    if (statusPublisher_.due()) publishStatus();
    const std::uint32_t wait =
        platform::waitForMultipleObjects(waitList.data(), waitList.size(), kCaptureWaitCycleMs);
    if (wait == platform::kWaitTimeout) {
      if (platform::tickCount() - lastInputTick > kSilenceLimitMs) {
        debugTrace(L"pkr-Audio: 8S没有收到采集进程的心跳，可能死了.");
        break;
      }
      continue;
    }
    if (wait < platform::kWaitObject0 + eventIndex) {
      debugTrace(L"pkr-Audio: 采集进程已退出.");
      ModuleLogger::info(L"kelvAudioAcquisition::_MicAudioOuputThread process exit!");
      break;
    }
    if (wait != platform::kWaitObject0 + eventIndex) {
      // A failed wait returns at once; keep to the cycle instead of spinning.
      if (wait == platform::kWaitFailed) platform::sleepMs(kCaptureWaitCycleMs);
      continue;
    }

    lastInputTick = platform::tickCount();
    // One signal may stand for several blocks written since the last read;
    // the reader takes them, and the record, in the same locked span.
    CaptureReader::Taken taken;
    if (!channel->read(
            [&](std::span<const std::byte> block) { taken = reader.read(block, record.bytes()); },
            mutexWait)) {
      reader.readFailed();
      countHeartbeat(0);
      continue;
    }
    if (taken.heartbeat) countHeartbeat(taken.heartbeatContext);
    countCapture(taken);
    for (std::size_t i = 0; i < taken.count; ++i) {
      const SlotContents& block = *taken.blocks[i];
      if (!block.isAudio()) {
        countHeartbeat(block.context);
        continue;
      }
      const std::int64_t count = audioBlockCount.fetch_add(1) + 1;
      if (reportDue(audioBlockReportTick, kAudioTraceIntervalMs)) {
        debugTrace(
            L"pkr-Audio: kelvAudioAcquisition 采集端--采集输出(context=%I64d) iDataCount=%I64d.",
            block.context, count);
      }
      audioData.emit(block.context, block.first, block.second);
    }
  }

  turn.release();
  ModuleLogger::info(L"kelvAudioAcquisition::_MicAudioOuputThread leave thread");
  publishStatus();
  if (!receiving || captureThreadShouldEnd(session)) return 0;
  // A failed relaunch must not silence the wanted contexts for good.
  return relaunchAfterSamplerLoss(session) ? 1 : retryRelaunchWhileWanted(session);
}

void kelvAudioAcquisition::countCapture(const CaptureReader::Taken& taken) {
  struct LossLine {
    std::int64_t context;
    audiochatmic::CaptureCounts counts;
  };
  std::array<LossLine, CaptureReader::kSlotCount + 2> lines{};
  std::size_t lineCount = 0;
  {
    platform::MutexGuard guard(captureCountsMutex_);
    const std::uint32_t now = platform::tickCount();
    std::int64_t possible = 0;
    const auto noteLossLine = [&](std::int64_t context, CaptureTally& tally) {
      const std::int64_t losses = tally.counts.knownLost + tally.counts.possiblyLost;
      if (losses == tally.lossesLogged) return;
      if (tally.lossLogged && now - tally.lossLogTick < kLossLogIntervalMs) return;
      for (std::size_t i = 0; i < lineCount; ++i) {
        if (lines[i].context == context) return;
      }
      if (lineCount == lines.size()) return;
      tally.lossLogged = true;
      tally.lossLogTick = now;
      tally.lossesLogged = losses;
      lines[lineCount++] = {context, tally.counts};
    };
    for (std::size_t i = 0; i < taken.lossCount; ++i) {
      const CaptureReader::ContextLoss& loss = taken.losses[i];
      CaptureTally& tally = captureCounts_[loss.context];
      tally.counts.knownLost += static_cast<std::int64_t>(loss.known);
      tally.counts.possiblyLost += static_cast<std::int64_t>(loss.possible);
      possible += static_cast<std::int64_t>(loss.possible);
    }
    std::int64_t handedOn = 0;
    for (std::size_t i = 0; i < taken.count; ++i) {
      if (!taken.blocks[i]->isAudio()) continue;
      CaptureTally& tally = captureCounts_[taken.blocks[i]->context];
      ++tally.counts.handedOn;
      tally.hasBlock = true;
      tally.lastBlockTick = now;
      ++handedOn;
    }
    CaptureTally& all = captureCounts_[ipc::kAllContexts];
    if (handedOn > 0) {
      all.hasBlock = true;
      all.lastBlockTick = now;
    }
    all.counts.handedOn += handedOn;
    all.counts.knownLost += static_cast<std::int64_t>(taken.knownLost);
    all.counts.possiblyLost += possible;
    // While losses go on, each context is said at most once per interval;
    // a block of the context brings the line once the interval is over.
    for (std::size_t i = 0; i < taken.count; ++i) {
      const std::int64_t context = taken.blocks[i]->context;
      if (context != ipc::kAllContexts) noteLossLine(context, captureCounts_[context]);
    }
    for (std::size_t i = 0; i < taken.lossCount; ++i) {
      noteLossLine(taken.losses[i].context, captureCounts_[taken.losses[i].context]);
    }
    noteLossLine(ipc::kAllContexts, all);
  }
  for (std::size_t i = 0; i < lineCount; ++i) {
    ModuleLogger::error(
        L"kelvAudioAcquisition::_MicAudioOuputThread blocks lost context=%I64d known=%I64d "
        L"possibly=%I64d handed on=%I64d",
        lines[i].context, lines[i].counts.knownLost, lines[i].counts.possiblyLost,
        lines[i].counts.handedOn);
  }
}

bool kelvAudioAcquisition::getCaptureCounts(std::int64_t context,
                                            audiochatmic::CaptureCounts* counts) {
  if (counts == nullptr) return false;
  platform::MutexGuard guard(captureCountsMutex_);
  const auto found = captureCounts_.find(context);
  if (found == captureCounts_.end()) return false;
  *counts = found->second.counts;
  return true;
}

void kelvAudioAcquisition::publishStatus() {
  std::vector<ipc::ContextStatus> figures;
  {
    platform::MutexGuard guard(captureCountsMutex_);
    for (const auto& [context, tally] : captureCounts_) {
      ipc::ContextStatus entry;
      entry.context = context;
      entry.hasBlock = tally.hasBlock;
      entry.lastBlockTick = tally.lastBlockTick;
      entry.handedOn = tally.counts.handedOn;
      entry.knownLost = tally.counts.knownLost;
      entry.possiblyLost = tally.counts.possiblyLost;
      figures.push_back(entry);
    }
  }
  statusPublisher_.publish(bProcessRunning.load() && !samplerLost(), figures);
}

bool kelvAudioAcquisition::endCaptureThread(bool waitForIt) {
  unloading_.store(true);
  m_bExitThread.store(true);
  if (!waitForIt) return true;
  ipc::KernelHandle thread;
  {
    platform::MutexGuard guard(captureThreadMutex_);
    thread.reset(captureThread_.release());
  }
  if (thread && !platform::joinThread(thread.get(), kUnloadJoinMs)) {
    ModuleLogger::error(L"kelvAudioAcquisition::endCaptureThread thread still running.");
    return false;
  }
  return true;
}

}  // namespace acquisition
