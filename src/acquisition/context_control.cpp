// Context control: the six context operations of the interface, the start
// and stop steps behind them, and the two context tables that say which
// contexts are wanted running (what a relaunched sampler is brought back to).
//
// Threads: host threads, and the relaunch on the capture thread (through
// _startModule and _restartContext). Locks: the input table under
// inputContextLock, the output table, start values and slots under
// outputContextLock; the stop steps hold their table's lock across their
// whole loop, query actions included, so they take actionLock inside it.
#include "acquisition/acquisition_config.h"
#include "acquisition/audio_acquisition.h"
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
}

void kelvAudioAcquisition::_setOutPutConextRunningState(std::int64_t context, int state) {
  ModuleLogger::info(L"kelvAudioAcquisition::_setOutPutConextRunningState conext=%I64d,state=%d",
                     context, state);
  if (state != 0) {
    outputContexts_[context] = true;
  } else {
    outputContexts_.erase(context);
  }
}

bool kelvAudioAcquisition::contextFitsInstanceType(std::int64_t context) const {
  return ipc::captureContextFitsInstanceType(instanceType_, context);
}

bool kelvAudioAcquisition::launchAndReplay() {
  // Contexts left wanted by a start that found no sampler, or by a start
  // beside unInit, run again with the sampler this launch brings.
  return _startModule(true) && _restartContext(-1);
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

  const bool running = processRunningUnder(locks_.inputContextLock);
  ModuleLogger::info(L"kelvAudioAcquisition::startMIc bProcessRunning=%d", running);
  if (!running) static_cast<void>(launchAndReplay());

  kelvAudioAcquisitionConfig::setKalaok(bWithKalaOk, context);
  {
    platform::RecursiveLockGuard guard(locks_.inputContextLock);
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
  if (!running) {
    if (launchAndReplay()) return true;
    // Another thread's start may have won the launch meanwhile.
    if (!processRunningUnder(locks_.inputContextLock)) {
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
  return _stopMIc(context, true);
}

bool kelvAudioAcquisition::_stopMIc(std::int64_t context, bool bUpdateState) {
  ModuleLogger::info(L"kelvAudioAcquisition::_stopMIc context = ");
  const bool result =
      REQ(Action::kStopCapture, context, ContextTable::input, nullptr, 0, 0, kActionTimeoutMs);
  platform::RecursiveLockGuard guard(locks_.inputContextLock);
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
  return REQ(Action::kIsCapturing, context, ContextTable::input, nullptr, 0, 0, kActionTimeoutMs);
}

// ----------------------------------------------------------------- playback

bool kelvAudioAcquisition::startSound(std::int64_t context, std::int32_t startValue) {
  ModuleLogger::info(L"kelvAudioAcquisition::startSound context=%I64d,bExit=%d,context=%I64d",
                     context, m_bExit.load(), context);
  if (refusedWhileExiting(L"startSound")) return false;

  const bool running = processRunningUnder(locks_.outputContextLock);
  ModuleLogger::info(L"kelvAudioAcquisition::startSound bProcessRunning=%d", running);
  if (!running) static_cast<void>(launchAndReplay());
  {
    platform::RecursiveLockGuard guard(locks_.outputContextLock);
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
    platform::RecursiveLockGuard guard(locks_.outputContextLock);
    outputStartValues_[context] = startValue;
    running = bProcessRunning.load();
  }
  ModuleLogger::info(L"kelvAudioAcquisition::_startSound bProcessRunning=%d", running);
  if (!running) {
    if (launchAndReplay()) return true;
    // Another thread's start may have won the launch meanwhile.
    if (!processRunningUnder(locks_.outputContextLock)) {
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
  return _stopSound(context, true);
}

bool kelvAudioAcquisition::_stopSound(std::int64_t context, bool bUpdateState) {
  const bool result =
      REQ(Action::kStopPlayback, context, ContextTable::output, nullptr, 0, 0, kActionTimeoutMs);
  platform::RecursiveLockGuard guard(locks_.outputContextLock);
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
  return REQ(Action::kIsPlaying, context, ContextTable::output, nullptr, 0, 0, kActionTimeoutMs);
}

}  // namespace acquisition
