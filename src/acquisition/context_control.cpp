// Context control: the six context operations of the interface, the start
// and stop steps behind them, and the two context tables that say which
// contexts are wanted running (what a relaunched sampler is brought back to).
//
// Threads: host threads, and the relaunch on the capture thread (through
// _startModule and _restartContext). Locks: the input table under
// inputContextLock, the output table, start values and slots under
// outputContextLock; the stop steps hold their table's lock across their
// whole loop, query actions included, so they take actionLock inside it.
// Each operation has one action limit (call_budget.h) for all its waits,
// except the launch a start asked for.
#include <optional>
#include "acquisition/acquisition_config.h"

#include "acquisition/audio_acquisition.h"
#include "acquisition/call_budget.h"
#include "diag/debug_trace.h"
#include "diag/module_log.h"

namespace acquisition {

using diag::debugTrace;
using diag::ModuleLogger;

void kelvAudioAcquisition::_setInPutConextRunningState(std::int64_t context, int state) {
  ModuleLogger::info(L"kelvAudioAcquisition::_setInPutConextRunningState conext=%I64d,state=%d",
                     context, state);
  if (state != 0) {
    inputContexts_[context] = true;
  } else {
    inputContexts_.erase(context);
  }
  statusPublisher_.setWanted(ipc::ContextKind::capture, context, state != 0);
  publishStatus();
}

void kelvAudioAcquisition::_setOutPutConextRunningState(std::int64_t context, int state) {
  ModuleLogger::info(L"kelvAudioAcquisition::_setOutPutConextRunningState conext=%I64d,state=%d",
                     context, state);
  if (state != 0) {
    outputContexts_[context] = true;
  } else {
    outputContexts_.erase(context);
  }
  statusPublisher_.setWanted(ipc::ContextKind::playback, context, state != 0);
  publishStatus();
}

bool kelvAudioAcquisition::contextFitsInstanceType(std::int64_t context) const {
  return ipc::captureContextFitsInstanceType(instanceType_, context);
}

bool kelvAudioAcquisition::launchAndReplay(const OwnStart& own) {
  // Another thread's launch or relaunch is waited for within this call's
  // limit, not for its whole start-up.
  if (!lockWithinCall(locks_.launchLock)) {
    ModuleLogger::error(L"kelvAudioAcquisition::_startModule another launch still running.");
    return false;
  }
  platform::AdoptedRecursiveLock launch(locks_.launchLock);
  // The launch this start asked for: its start-up and replay take as long
  // as their own limits. Contexts left wanted by a start that found no
  // sampler, or by a start beside unInit, run again with the new sampler;
  // the start's own context is started by the start itself, after them.
  const CallBudget::Suspended ownLaunch;
  return _startModule(true) && replayWantedContexts(-1, own);
}

bool kelvAudioAcquisition::tableBusy(const wchar_t* operation) {
  ModuleLogger::error(L"kelvAudioAcquisition::%s context table busy.", operation);
  return false;
}

// ------------------------------------------------------------------ capture

bool kelvAudioAcquisition::startMIc(bool bWithKalaOk, std::int64_t context) {
  if (!contextFitsInstanceType(context)) {
    ModuleLogger::error(
        L"kelvAudioAcquisition::startMIc context error.instance type [%I64d],context [%I64d]",
        instanceType_, context);
    debugTrace(L"pkr-Audio: 重启任务 接口调用错误type [%I64d],context [%I64d].", instanceType_,
               context);
    return false;
  }
  ModuleLogger::info(L"kelvAudioAcquisition::startMIc bWithKalaOk=%d,bExit=%d,context=%I64d",
                     bWithKalaOk, m_bExit.load(), context);
  if (refusedWhileExiting(L"startMIc")) return false;
  const CallBudget call(kActionTimeoutMs);

  const bool running = processRunningUnder(locks_.inputContextLock);
  ModuleLogger::info(L"kelvAudioAcquisition::startMIc bProcessRunning=%d", running);
  // After a launch of its own the start's actions have their own limits.
  std::optional<CallBudget::Suspended> ownLaunch;
  if (!running && launchAndReplay({ContextTable::input, context})) ownLaunch.emplace();

  kelvAudioAcquisitionConfig::setKalaok(bWithKalaOk, context);
  {
    if (!lockWithinCall(locks_.inputContextLock)) return tableBusy(L"startMIc");
    platform::AdoptedRecursiveLock guard(locks_.inputContextLock);
    _setInPutConextRunningState(context, 1);
  }
  if (instanceType_ == kLinkInstanceType) {
    static_cast<void>(REQ(Action::kLinkCapture, kLinkCaptureContext, ContextTable::input, nullptr,
                          0, 0, kActionTimeoutMs));
  }
  return _startMIc(context);
}

bool kelvAudioAcquisition::_startMIc(std::int64_t context) {
  const bool running = processRunningUnder(locks_.inputContextLock);
  ModuleLogger::info(L"kelvAudioAcquisition::_startMIc bProcessRunning=%d", running);
  std::optional<CallBudget::Suspended> ownLaunch;
  if (!running) {
    if (launchAndReplay({ContextTable::input, context})) {
      ownLaunch.emplace();
      // To a sampler this start launched, in the order startMIc sends them.
      if (instanceType_ == kLinkInstanceType && context == kLinkCaptureContext) {
        static_cast<void>(REQ(Action::kLinkCapture, kLinkCaptureContext, ContextTable::input,
                              nullptr, 0, 0, kActionTimeoutMs));
      }
    } else if (!processRunningUnder(locks_.inputContextLock)) {
      // (Another thread's start may have won the launch meanwhile.)
      ModuleLogger::error(L"kelvAudioAcquisition::_startMIc create process fail.");
      return false;
    }
  }
  return REQ(Action::kStartCapture, context, ContextTable::input, nullptr, 0, 0, kActionTimeoutMs);
}

bool kelvAudioAcquisition::stopMIc(std::int64_t context) {
  ModuleLogger::info(L"kelvAudioAcquisition::stopMIc context=%I64d,bExit=%d", context,
                     m_bExit.load());
  if (refusedWhileExiting(L"stopMIc")) return false;
  const CallBudget call(kActionTimeoutMs);
  return _stopMIc(context, true);
}

bool kelvAudioAcquisition::_stopMIc(std::int64_t context, bool bUpdateState) {
  ModuleLogger::info(L"kelvAudioAcquisition::_stopMIc context = ");
  const bool result =
      REQ(Action::kStopCapture, context, ContextTable::input, nullptr, 0, 0, kActionTimeoutMs);
  if (!lockWithinCall(locks_.inputContextLock)) return tableBusy(L"_stopMIc");
  platform::AdoptedRecursiveLock guard(locks_.inputContextLock);
  for (auto it = inputContexts_.begin(); it != inputContexts_.end();) {
    const std::int64_t entry = (it++)->first;  // move on before the entry may go
    if (context != -1 && entry != context) continue;
    if (!isStaringMic(entry) && bUpdateState) _setInPutConextRunningState(entry, 0);
    if (context != -1) break;
  }
  return result;
}

bool kelvAudioAcquisition::isStaringMic(std::int64_t context) {
  ModuleLogger::info(L"kelvAudioAcquisition::isStaringMic context=%I64d,bExit=%d", context,
                     m_bExit.load());
  if (refusedWhileExiting(L"isStaringMic")) return false;
  const CallBudget call(kActionTimeoutMs);
  return REQ(Action::kIsCapturing, context, ContextTable::input, nullptr, 0, 0, kActionTimeoutMs);
}

// ----------------------------------------------------------------- playback

bool kelvAudioAcquisition::startSound(std::int64_t context, std::int32_t startValue) {
  ModuleLogger::info(L"kelvAudioAcquisition::startSound context=%I64d,bExit=%d,context=%I64d",
                     context, m_bExit.load(), context);
  if (refusedWhileExiting(L"startSound")) return false;
  const CallBudget call(kActionTimeoutMs);

  const bool running = processRunningUnder(locks_.outputContextLock);
  ModuleLogger::info(L"kelvAudioAcquisition::startSound bProcessRunning=%d", running);
  std::optional<CallBudget::Suspended> ownLaunch;
  if (!running && launchAndReplay({ContextTable::output, context})) ownLaunch.emplace();
  {
    if (!lockWithinCall(locks_.outputContextLock)) return tableBusy(L"startSound");
    platform::AdoptedRecursiveLock guard(locks_.outputContextLock);
    if (_findAudioOutputTransChnlIndex(context, true) < 0) {
      ModuleLogger::error(L"kelvAudioAcquisition::startSound not more free space.");
      return false;
    }
    _setOutPutConextRunningState(context, 1);
  }
  const bool result = _startSound(context, startValue);
  ModuleLogger::info(L"kelvAudioAcquisition::startSound bRet = %d", result);
  return result;
}

bool kelvAudioAcquisition::_startSound(std::int64_t context, std::int32_t startValue) {
  bool running = false;
  {
    if (!lockWithinCall(locks_.outputContextLock)) return tableBusy(L"_startSound");
    platform::AdoptedRecursiveLock guard(locks_.outputContextLock);
    outputStartValues_[context] = startValue;
    running = bProcessRunning.load();
  }
  ModuleLogger::info(L"kelvAudioAcquisition::_startSound bProcessRunning=%d", running);
  std::optional<CallBudget::Suspended> ownLaunch;
  if (!running) {
    if (launchAndReplay({ContextTable::output, context})) {
      ownLaunch.emplace();
    } else if (!processRunningUnder(locks_.outputContextLock)) {
      // (Another thread's start may have won the launch meanwhile.)
      ModuleLogger::error(L"kelvAudioAcquisition::_startSound create process fail.");
      return false;
    }
  }
  // Marked running is enough: the answer is not looked at.
  static_cast<void>(REQ(Action::kStartPlayback, context, ContextTable::output, nullptr, startValue,
                        0, kActionTimeoutMs));
  return true;
}

bool kelvAudioAcquisition::stopSound(std::int64_t context) {
  ModuleLogger::info(L"kelvAudioAcquisition::stopSound context=%I64d,bExit=%d", context,
                     m_bExit.load());
  if (refusedWhileExiting(L"stopSound")) return false;
  const CallBudget call(kActionTimeoutMs);
  return _stopSound(context, true);
}

bool kelvAudioAcquisition::_stopSound(std::int64_t context, bool bUpdateState) {
  const bool result =
      REQ(Action::kStopPlayback, context, ContextTable::output, nullptr, 0, 0, kActionTimeoutMs);
  if (!lockWithinCall(locks_.outputContextLock)) return tableBusy(L"_stopSound");
  platform::AdoptedRecursiveLock guard(locks_.outputContextLock);
  outputStartValues_.erase(context);
  for (auto it = outputContexts_.begin(); it != outputContexts_.end();) {
    const std::int64_t entry = (it++)->first;
    if (context != -1 && entry != context) continue;
    if (!(isStaringSound(entry) && !bUpdateState)) {
      _freeAudioOutputTransChnlIndex(entry);
      if (bUpdateState) _setOutPutConextRunningState(entry, 0);
    }
    if (context != -1) break;
  }
  return result;
}

bool kelvAudioAcquisition::isStaringSound(std::int64_t context) {
  ModuleLogger::info(L"kelvAudioAcquisition::isStaringSound context=%I64d,bExit=%d", context,
                     m_bExit.load());
  if (refusedWhileExiting(L"isStaringSound")) return false;
  const CallBudget call(kActionTimeoutMs);
  return REQ(Action::kIsPlaying, context, ContextTable::output, nullptr, 0, 0, kActionTimeoutMs);
}

}  // namespace acquisition
