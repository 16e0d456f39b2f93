// The capture thread: receives what the sampler writes into the input data
// channel, hands every audio block to the receivers of the audio data signal
// (with the blocks written since its last read, once the sampler's slot
// order is known: catch_up_reader.h), watches the sampler (its process, its
// main thread, 8 s of silence) and relaunches it when it is lost, trying
// again while a relaunch fails; it also sends a settings change that could
// not be sent while an answer was owed.
//
// Threads: one capture thread per service at a time, started by
// _startModule, at raised scheduling priority. While it receives and emits
// it holds no service lock (only the channel's mutex, bounded); receivers
// run on it. The relaunch takes all four locks in their order. The counters
// are module-wide atomics.
#include <span>

#include "acquisition/audio_acquisition.h"
#include "acquisition/capture_session.h"
#include "acquisition/catch_up_reader.h"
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

}  // namespace

std::uint32_t kelvAudioAcquisition::MicAudioOuputThread(kelvAudioAcquisition* service,
                                                        CaptureSession& session) {
  ModuleLogger::info(L"kelvAudioAcquisition::MicAudioOuputThread");
  if (service == nullptr) return 0;
  try {
    return session.retryOnly ? service->retryRelaunchWhileWanted(session)
                             : service->_MicAudioOuputThread(session);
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
  // A block is lost only when this thread (with its receivers) is not back
  // within 16 blocks; a busy machine must not cause that.
  const platform::AudioThreadPriority priority;
  ModuleLogger::info(L"kelvAudioAcquisition::_MicAudioOuputThread priority=%s",
                     priority.description());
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
  CatchUpReader reader;
  while (!captureThreadShouldEnd(session)) {
    if (settingsUnsent_.load()) sendUnsentSettings(session);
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
    // the reader takes them in the same locked span (catch_up_reader.h).
    CatchUpReader::Taken taken;
    if (!channel->read([&](std::span<const std::byte> block) { taken = reader.read(block); },
                       mutexWait)) {
      reader.forgetOrder();
      countHeartbeat(0);
      continue;
    }
    if (taken.heartbeat) countHeartbeat(taken.heartbeatContext);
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

  ModuleLogger::info(L"kelvAudioAcquisition::_MicAudioOuputThread leave thread");
  if (captureThreadShouldEnd(session)) return 0;
  // A failed relaunch must not silence the wanted contexts for good.
  return relaunchAfterSamplerLoss(session) ? 1 : retryRelaunchWhileWanted(session);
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
