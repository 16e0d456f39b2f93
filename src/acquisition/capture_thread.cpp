// The capture thread: receives what the sampler writes into the input data
// channel, hands every audio block to the receivers of the audio data signal,
// watches the sampler (its process, its main thread, 8 s of silence) and
// relaunches it when it is lost.
//
// Threads: one capture thread per service at a time, started by
// _startModule. While it receives and emits it holds no service lock (only
// the channel's mutex, bounded); receivers run on it. The relaunch takes all
// four locks in their order. The counters are module-wide atomics.
#include <optional>
#include <span>

#include "acquisition/audio_acquisition.h"
#include "acquisition/capture_session.h"
#include "diag/debug_trace.h"
#include "diag/module_log.h"
#include "ipc/blocks.h"
#include "ipc/channel_names.h"
#include "ipc/channels.h"
#include "platform/clock.h"
#include "platform/thread.h"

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

// One signalled block as copied out of the input data channel.
struct ReceivedBlock {
  std::int32_t kind = 0;
  std::int32_t slotIndex = -1;
  std::int64_t context = 0;
  std::string first;
  std::string second;
  [[nodiscard]] bool isAudio() const {
    return kind == ipc::InputDataBlock::kKindAudio && first.size() > 1;
  }
  // The same slot with the same contents: one block signalled twice (the
  // event was set again after its header had been read).
  [[nodiscard]] bool sameBlockAs(const ReceivedBlock& other) const {
    return slotIndex == other.slotIndex && context == other.context && first == other.first &&
           second == other.second;
  }
};

// Copies the slot the header names. A header whose slot index is outside
// 0..15, or a slot whose lengths exceed 10,240, is taken as a heartbeat:
// nothing outside the block is read.
void copySignalledSlot(std::span<const std::byte> block, ReceivedBlock& received) {
  const auto header = ipc::InputDataBlock::decodeHeader(block);
  if (!header) return;
  const auto slot = ipc::InputDataBlock::decodeSlot(block, header->slotIndex);
  if (!slot) return;
  received.kind = header->kind;
  received.slotIndex = header->slotIndex;
  received.context = slot->context;
  const bool audioKind = header->kind == ipc::InputDataBlock::kKindAudio;
  if (slot->context >= 0 && audioKind) {
    received.first.assign(reinterpret_cast<const char*>(slot->first.data()), slot->first.size());
  }
  if (audioKind && received.first.size() > 1) {
    received.second.assign(reinterpret_cast<const char*>(slot->second.data()), slot->second.size());
  }
}

}  // namespace

std::uint32_t kelvAudioAcquisition::MicAudioOuputThread(kelvAudioAcquisition* service,
                                                        CaptureSession& session) {
  ModuleLogger::info(L"kelvAudioAcquisition::MicAudioOuputThread");
  if (service == nullptr) return 0;
  try {
    return service->_MicAudioOuputThread(session);
  } catch (...) {
    // A receiver that throws ends the thread; nothing is relaunched.
    ModuleLogger::error(L"kelvAudioAcquisition::MicAudioOuputThread Excption ...");
    return 0;
  }
}

bool kelvAudioAcquisition::captureThreadShouldEnd(const CaptureSession& session) const {
  return m_bExit.load() || m_bExitThread.load() || unloading_.load() ||
         captureGeneration_.load() != session.generation;
}

std::uint32_t kelvAudioAcquisition::_MicAudioOuputThread(CaptureSession& session) {
  ModuleLogger::info(L"kelvAudioAcquisition::_MicAudioOuputThread enter thread");
  platform::sleepMs(kCaptureStartDelayMs);

  const auto channel =
      std::make_shared<ipc::InputDataChannel>(ipc::blockName(session.prefix, ipc::kInputDataKind));
  if (!session.process || !session.thread) {
    ModuleLogger::error(L"kelvAudioAcquisition::_MicAudioOuputThread process handle null.");
    return 0;
  }
  std::vector<platform::Handle> waitList{session.process.get(), session.thread.get()};
  // Without an event nothing can be signalled: the silence rule then
  // relaunches the sampler.
  if (channel->eventHandle() != nullptr) waitList.push_back(channel->eventHandle());
  const std::uint32_t eventIndex = 2;
  // The sampler may hold the channel's mutex; a stuck one must not freeze
  // this thread (the silence rule then relaunches it), a dead one is not
  // waited for.
  const ipc::MutexWait mutexWait{kActionTimeoutMs, session.process.get()};

  std::uint32_t lastInputTick = platform::tickCount();
  ReceivedBlock lastEmitted;
  while (!captureThreadShouldEnd(session)) {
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
    ReceivedBlock received;
    static_cast<void>(channel->read(
        [&](std::span<const std::byte> block) { copySignalledSlot(block, received); }, mutexWait));
    if (received.isAudio() && received.sameBlockAs(lastEmitted)) continue;
    if (received.isAudio()) {
      const std::int64_t count = audioBlockCount.fetch_add(1) + 1;
      if (reportDue(audioBlockReportTick, kAudioTraceIntervalMs)) {
        debugTrace(
            L"pkr-Audio: kelvAudioAcquisition 采集端--采集输出(context=%I64d) iDataCount=%I64d.",
            received.context, count);
      }
      audioData.emit(received.context, received.first, received.second);
      lastEmitted = std::move(received);
    } else {
      const std::int64_t count = heartbeatCount.fetch_add(1) + 1;
      if (reportDue(heartbeatReportTick, kHeartbeatTraceIntervalMs)) {
        debugTrace(L"pkr-Audio:kelvAudioAcquisition  采集端--心跳(context=%I64d) iDataCount=%I64d.",
                   received.context, count);
      }
    }
  }

  ModuleLogger::info(L"kelvAudioAcquisition::_MicAudioOuputThread leave thread");
  if (captureThreadShouldEnd(session)) return 0;
  return relaunchAfterSamplerLoss(session) ? 1 : 0;
}

bool kelvAudioAcquisition::endCaptureThread(bool waitForIt) {
  unloading_.store(true);
  m_bExitThread.store(true);
  if (!waitForIt) return true;
  ipc::KernelHandle thread;
  {
    std::lock_guard guard(captureThreadMutex_);
    thread.reset(captureThread_.release());
  }
  if (thread && !platform::joinThread(thread.get(), kUnloadJoinMs)) {
    ModuleLogger::error(L"kelvAudioAcquisition::endCaptureThread thread still running.");
    return false;
  }
  return true;
}

}  // namespace acquisition
