// Sampler supervision: bringing a sampler up and confirming it is ready
// (_startModule), replaying the wanted contexts into it (_restartContext),
// the relaunch after its death, and telling it of settings changes.
//
// Threads: host threads (start operations, updateConfig), the capture
// thread's relaunch and its retries. Locks: launchLock from the first look
// at the running flag to the new capture thread (the relaunch also across
// the replay), so that launches never overlap; all four only for the short
// steps (the end of the old process, the spawn, the channels, the running
// flag). The start-up answer (up to 15 s) is awaited under actionLock
// alone, and every other exchange fails at once meanwhile, so no call waits
// on a start-up it did not ask for. A sampler given up on is ended first, so
// the stops that precede a relaunch fail at once instead of waiting for it.
#include <algorithm>
#include <memory>
#include <utility>

#include "acquisition/audio_acquisition.h"
#include "acquisition/call_budget.h"
#include "acquisition/capture_session.h"
#include "diag/debug_trace.h"
#include "diag/module_log.h"
#include "platform/process/process.h"
#include "platform/process/thread.h"
#include "platform/time/clock.h"

namespace acquisition {

using diag::debugTrace;
using diag::ModuleLogger;

bool kelvAudioAcquisition::_startModule(bool bWaitThreadExit) {
  ModuleLogger::info(L"kelvAudioAcquisition::_startModule ProcessRunning=%d",
                     bProcessRunning.load());
  debugTrace(
      L"pkr-Audio: 启动采集进程 .kelvAudioAcquisition::_startModule( "
      L"bWaitThreadExit=%d,bProcessRunning=%d).",
      bWaitThreadExit, bProcessRunning.load());
  const bool started = bringUpSampler(bWaitThreadExit);
  ModuleLogger::info(L"kelvAudioAcquisition::_startModule start module finish.");
  return started;
}

bool kelvAudioAcquisition::bringUpSampler(bool bWaitThreadExit) {
  if (uid_.load() == 0) {
    ModuleLogger::error(L"kelvAudioAcquisition::_startModule uid =0");
    return false;
  }
  // A second start waits here for the first one, then finds the sampler
  // running and leaves it and its capture thread alone.
  platform::RecursiveLockGuard launch(locks_.launchLock);
  if (bProcessRunning.load() || m_bExit.load()) return false;
  stopContextsInOldSampler();
  if (bWaitThreadExit) waitForOldCaptureThread();
  // A failed launch by a start is tried again while contexts are wanted
  // (the relaunch on the capture thread retries on its own).
  const bool retryOnFailure = bWaitThreadExit;
  if (!spawnForStartUp(retryOnFailure)) return false;
  // The start-up (up to 15 s) holds the action pair alone: every other
  // exchange fails at once meanwhile, and the context tables stay free.
  const bool answered =
      REQ(Action::kStartUp, -1, ContextTable::input, nullptr, 0, 0, kStartUpTimeoutMs);
  return finishStartUp(answered, retryOnFailure);
}

void kelvAudioAcquisition::stopContextsInOldSampler() {
  // Keeps every wanted context for the replay; drops the output channels
  // of playback contexts the old sampler no longer plays.
  _stopMIc(-1, false);
  _stopSound(-1, false);
}

void kelvAudioAcquisition::waitForOldCaptureThread() {
  ipc::KernelHandle oldThread;
  {
    platform::MutexGuard guard(captureThreadMutex_);
    if (captureThread_) oldThread.reset(platform::duplicateHandle(captureThread_.get()));
  }
  if (oldThread) {
    ModuleLogger::info(L"kelvAudioAcquisition::_startModule wait thread exit");
    m_bExitThread.store(true);
    static_cast<void>(platform::waitForSingleObject(oldThread.get(), kThreadExitWaitMs));
  }
}

bool kelvAudioAcquisition::spawnForStartUp(bool retryOnFailure) {
  AllServiceLocks all(locks_);
  // unInit may have run meanwhile: nothing is launched once it returned.
  if (bProcessRunning.load() || m_bExit.load()) return false;
  const std::shared_ptr<const LaunchedSampler> old = currentSampler();
  if (old->watched()) static_cast<void>(platform::terminateProcess(old->processHandle(), 0));
  std::shared_ptr<const LaunchedSampler> spawned = _spawn_helper();
  actionOwed_ = {};  // a new sampler: nothing owed, no echo seen yet
  bufferOwed_ = {};
  if (!spawned) {
    // No sampler; the channels keep their names until a launch succeeds.
    replaceSampler(LaunchedSampler::none(old->prefix), false);
    ModuleLogger::error(L"kelvAudioAcquisition::_startModule create process fail.");
    bProcessRunning.store(false);
    if (retryOnFailure && !m_bExit.load()) startRetryThread();
    return false;
  }
  replaceSampler(std::move(spawned), false);
  // The new sampler reads the settings file at its start-up.
  settingsUnsent_.store(false);
  _resetReqEvent();
  _resetRspEvent();
  _resetBufferReqEvent();
  _resetBufferRspEvent();
  startingUp_.store(true);
  return true;
}

bool kelvAudioAcquisition::finishStartUp(bool answered, bool retryOnFailure) {
  AllServiceLocks all(locks_);
  startingUp_.store(false);
  // On failure the new process is left to the next _startModule, which
  // ends it first. unInit may have run during the start-up (the sampler
  // then waits, started, for the next init).
  if (!answered) {
    // Given up on: the stops before the next launch fail at once instead
    // of each waiting for a sampler that never started.
    markSamplerLost();
    if (retryOnFailure && !m_bExit.load()) startRetryThread();
    return false;
  }
  if (m_bExit.load()) return false;
  bProcessRunning.store(true);
  m_bExitThread.store(false);
  startCaptureThread(false);
  publishStatus();
  return true;
}

std::shared_ptr<const LaunchedSampler> kelvAudioAcquisition::currentSampler() const {
  platform::MutexGuard guard(samplerMutex_);
  return sampler_;
}

bool kelvAudioAcquisition::samplerLost() const {
  platform::MutexGuard guard(samplerMutex_);
  return samplerLost_;
}

void kelvAudioAcquisition::replaceSampler(std::shared_ptr<const LaunchedSampler> sampler,
                                          bool lost) {
  if (!sampler) return;
  {
    platform::MutexGuard guard(samplerMutex_);
    sampler_.swap(sampler);
    samplerLost_ = lost;
  }
  // The old launch's handles close here, outside the leaf lock, once no
  // capture thread or exchange holds it any more.
}

void kelvAudioAcquisition::markSamplerLost() {
  platform::MutexGuard guard(samplerMutex_);
  samplerLost_ = true;
}

void kelvAudioAcquisition::startRetryThread() {
  m_bExitThread.store(false);
  startCaptureThread(true);
}

void kelvAudioAcquisition::startCaptureThread(bool retryOnly) {
  std::shared_ptr<CaptureSession> session;
  try {
    session = std::make_shared<CaptureSession>();
    session->retryOnly = retryOnly;
  } catch (const std::bad_alloc&) {
    ModuleLogger::error(L"kelvAudioAcquisition::_startModule capture thread not started.");
    return;
  }
  session->generation = captureGeneration_.fetch_add(1) + 1;
  if (!retryOnly) session->sampler = currentSampler();
  platform::MutexGuard guard(captureThreadMutex_);
  if (unloading_.load()) return;
  // The thread replaced may still run (in a receiver, or relaunching): the
  // new one joins it.
  session->previousThread.reset(captureThread_.release());
  captureThread_.reset(
      platform::beginModuleThread([this, session] { return MicAudioOuputThread(this, *session); }));
  if (!captureThread_) {
    captureThread_.reset(session->previousThread.release());  // still the one to join
    ModuleLogger::error(L"kelvAudioAcquisition::_startModule capture thread not started.");
  }
}

bool kelvAudioAcquisition::_restartContext(std::int64_t context) {
  return replayWantedContexts(context, std::nullopt);
}

bool kelvAudioAcquisition::replayWantedContexts(std::int64_t context,
                                                const std::optional<OwnStart>& own) {
  const auto isOwn = [&](ContextTable table, std::int64_t entry) {
    return own && own->table == table && own->context == entry;
  };
  debugTrace(L"pkr-Audio: 重启任务 kelvAudioAcquisition::_restartContext( context=%I64d).",
             context);
  ModuleLogger::info(L"kelvAudioAcquisition::_restartContext context=%I64d", context);
  const auto replayed = [&](std::int64_t entry, bool wanted) {
    return bProcessRunning.load() && (context == -1 || context == entry) && wanted;
  };
  {
    platform::RecursiveLockGuard guard(locks_.inputContextLock);
    for (const auto& [entry, wanted] : inputContexts_) {
      ModuleLogger::info(
          L"kelvAudioAcquisition::_restartContext Input:context=%I64d,bProcessRunning=%d,running "
          L"state=%d",
          context, bProcessRunning.load(), wanted);
      if (!replayed(entry, wanted) || isOwn(ContextTable::input, entry)) continue;
      debugTrace(
          L"pkr-Audio: 重启采集任务 kelvAudioAcquisition::_restartContext( context=%I64d).MIC",
          context);
      static_cast<void>(
          REQ(Action::kStartCapture, entry, ContextTable::input, nullptr, 0, 0, kActionTimeoutMs));
    }
  }
  platform::RecursiveLockGuard guard(locks_.outputContextLock);
  for (const auto& [entry, wanted] : outputContexts_) {
    ModuleLogger::info(
        L"kelvAudioAcquisition::_restartContext Output:  context=%I64d,bProcessRunning=%d,running "
        L"state=%d",
        context, bProcessRunning.load(), wanted);
    if (!replayed(entry, wanted)) continue;
    debugTrace(
        L"pkr-Audio:重启播放任务 kelvAudioAcquisition::_restartContext( context=%I64d).SOUND",
        context);
    // A new channel under the new sampler's prefix.
    _freeAudioOutputTransChnlIndex(entry);
    static_cast<void>(_findAudioOutputTransChnlIndex(entry, true));
    if (isOwn(ContextTable::output, entry)) continue;
    const auto startValue = outputStartValues_.find(entry);
    static_cast<void>(REQ(Action::kStartPlayback, entry, ContextTable::output, nullptr,
                          startValue == outputStartValues_.end() ? 0 : startValue->second, 0,
                          kActionTimeoutMs));
  }
  return true;
}

bool kelvAudioAcquisition::relaunchAfterSamplerLoss(const CaptureSession& session) {
  ModuleLogger::info(L"kelvAudioAcquisition::_MicAudioOuputThread m_bExit=%d,m_bExitThread=%d", 0,
                     0);
  // Ended before any lock is taken: an exchange waiting for this sampler
  // (while it holds a lock the relaunch needs) wakes at once.
  static_cast<void>(platform::terminateProcess(session.sampler->processHandle(), 0));
  platform::RecursiveLockGuard launch(locks_.launchLock);
  {
    AllServiceLocks all(locks_);
    // A host start may have replaced the sampler meanwhile, or unInit run.
    if (captureGeneration_.load() != session.generation || m_bExit.load()) return false;
    markSamplerLost();
    bProcessRunning.store(false);
    m_bExitThread.store(false);
  }
  // launchLock alone from here: host calls meanwhile fail at once or within
  // their own limit instead of waiting for the start-up.
  if (!_startModule(false)) {
    ModuleLogger::error(L"kelvAudioAcquisition::_MicAudioOuputThread create process fail.");
    return false;
  }
  return _restartContext(-1);
}

bool kelvAudioAcquisition::contextsWanted() {
  {
    platform::RecursiveLockGuard guard(locks_.inputContextLock);
    if (!inputContexts_.empty()) return true;
  }
  platform::RecursiveLockGuard guard(locks_.outputContextLock);
  return !outputContexts_.empty();
}

bool kelvAudioAcquisition::relaunchForRetry(const CaptureSession& session) {
  platform::RecursiveLockGuard launch(locks_.launchLock);
  if (captureGeneration_.load() != session.generation || m_bExit.load() || bProcessRunning.load()) {
    return false;
  }
  return _startModule(false) && _restartContext(-1);
}

std::uint32_t kelvAudioAcquisition::retryRelaunchWhileWanted(CaptureSession& session) {
  std::uint32_t pauseMs = kRelaunchRetryFirstMs;
  for (std::uint32_t attempt = 1;; ++attempt) {
    const platform::Deadline pause(pauseMs);
    while (!captureThreadShouldEnd(session) && pause.remainingMs() > 0) {
      platform::sleepMs(std::min(kCaptureWaitCycleMs, pause.remainingMs()));
    }
    if (captureThreadShouldEnd(session)) return 0;
    if (!contextsWanted()) {
      ModuleLogger::info(
          L"kelvAudioAcquisition::_MicAudioOuputThread no context wanted, no retry.");
      return 0;
    }
    ModuleLogger::info(L"kelvAudioAcquisition::_MicAudioOuputThread relaunch retry=%u after %u ms.",
                       attempt, pauseMs);
    if (relaunchForRetry(session)) return 1;
    if (captureThreadShouldEnd(session)) return 0;
    ModuleLogger::error(L"kelvAudioAcquisition::_MicAudioOuputThread create process fail.");
    pauseMs = std::min(pauseMs * 2, kRelaunchRetryLongestMs);
  }
}

void kelvAudioAcquisition::endSampler() {
  const std::shared_ptr<const LaunchedSampler> sampler = currentSampler();
  if (!sampler->watched()) return;
  const platform::Handle process = sampler->processHandle();
  static_cast<void>(platform::terminateProcess(process, 0));
  // Ended and, on Linux, reaped: the wait that sees it end collects it.
  static_cast<void>(platform::waitForSingleObject(process, kSamplerEndWaitMs));
  replaceSampler(LaunchedSampler::none(sampler->prefix), true);
  bProcessRunning.store(false);
}

void kelvAudioAcquisition::updateConfig() {
  ModuleLogger::info(L"kelvAudioAcquisition::updateConfig bExit=%d", m_bExit.load());
  if (refusedWhileExiting(L"updateConfig")) return;
  const CallBudget call(kActionTimeoutMs);
  // Until an action 3 request goes out (or a launch, whose sampler reads the
  // file): a change refused now, while an answer is owed or a start-up runs,
  // is sent by the capture thread once it can be.
  settingsUnsent_.store(true);
  const bool running = processRunningUnder(locks_.actionLock);
  ModuleLogger::info(L"kelvAudioAcquisition::updateConfig bProcessRunning=%d", running);
  // A sampler that is not running reads the file when it is next launched.
  if (running) {
    static_cast<void>(
        REQ(Action::kReloadSettings, -1, ContextTable::input, nullptr, 0, 0, kActionTimeoutMs));
  }
}

}  // namespace acquisition
