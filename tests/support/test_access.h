// The one door through which tests and benchmarks reach the acquisition
// service's internal steps and state. The module itself never includes it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/audio_acquisition.h"

namespace acquisition {

// Forwards to the service's private members and adds the locking that a test would otherwise have
// to do. Steps that work on the context or slot tables are called with the matching context lock
// held, and state is handed out as copies made under that lock. REQ, BufferREQ, the stop calls,
// _startModule and _restartContext are passed on without a lock taken here. The object holds just
// a reference, so the service must outlive it.
class AudioAcquisitionTestAccess {
 public:
  explicit AudioAcquisitionTestAccess(kelvAudioAcquisition& service) : service_(service) {}

  bool REQ(Action action, std::int64_t context, ContextTable table, std::int32_t* value,
           std::int32_t firstParameter, std::int32_t secondParameter, std::uint32_t timeoutMs) {
    return service_.REQ(action, context, table, value, firstParameter, secondParameter, timeoutMs);
  }
  bool BufferREQ(Action action, std::int64_t context, ContextTable table, std::int32_t* value,
                 std::uint32_t timeoutMs) {
    return service_.BufferREQ(action, context, table, value, timeoutMs);
  }
  void _setInPutConextRunningState(std::int64_t context, int state) {
    // The input table has its own lock, apart from the output one. It is recursive, so a thread
    // that already holds it may call this too.
    platform::RecursiveLockGuard guard(service_.locks_.inputContextLock);
    service_._setInPutConextRunningState(context, state);
  }
  void _setOutPutConextRunningState(std::int64_t context, int state) {
    platform::RecursiveLockGuard guard(service_.locks_.outputContextLock);
    service_._setOutPutConextRunningState(context, state);
  }
  bool _stopMIc(std::int64_t context, bool bUpdateState) {
    return service_._stopMIc(context, bUpdateState);
  }
  bool _stopSound(std::int64_t context, bool bUpdateState) {
    return service_._stopSound(context, bUpdateState);
  }
  bool _startModule(bool bWaitThreadExit) { return service_._startModule(bWaitThreadExit); }
  bool _restartContext(std::int64_t context) { return service_._restartContext(context); }
  std::int32_t _findAudioOutputTransChnlIndex(std::int64_t context, bool claim) {
    // Finding and claiming a slot must be one step under the lock, or two threads could settle on
    // the same slot.
    platform::RecursiveLockGuard guard(service_.locks_.outputContextLock);
    return service_._findAudioOutputTransChnlIndex(context, claim);
  }
  void _freeAudioOutputTransChnlIndex(std::int64_t context) {
    platform::RecursiveLockGuard guard(service_.locks_.outputContextLock);
    service_._freeAudioOutputTransChnlIndex(context);
  }

  // Stands in for a launched and started sampler whose process and thread
  // handles the caller owns, and whose channels use `prefix`; an empty
  // list stands for none.
  void adoptSamplerForTesting(std::vector<platform::Handle> waitList, std::wstring prefix) {
    auto adopted = std::make_shared<LaunchedSampler>();
    adopted->waitList = std::move(waitList);
    adopted->prefix = std::move(prefix);
    // Taken before both changes below, so that no thread holding one of these locks sees the
    // running flag of one sampler beside the handles of another.
    AllServiceLocks all(service_.locks_);
    // Must come before the next line, which moves `adopted` away and leaves it null.
    service_.bProcessRunning.store(adopted->watched());
    service_.replaceSampler(std::move(adopted), service_.samplerLost());
  }

  std::int64_t instanceType() const { return service_.instanceType_; }
  // Returned by value, so the text stays valid after the service has replaced the sampler.
  std::wstring instancePrefix() { return service_.currentSampler()->prefix; }
  bool isExiting() const { return service_.m_bExit.load(); }
  bool isProcessRunning() const { return service_.bProcessRunning.load(); }
  // A duplicate of the sampler's process handle, owned by the caller; null
  // when none was launched.
  platform::Handle duplicateSamplerProcess() {
    // The local shared pointer keeps this sampler, and with it the handle, alive during the
    // duplication even if the service switches to another one meanwhile.
    const std::shared_ptr<const LaunchedSampler> sampler = service_.currentSampler();
    return sampler->watched() ? platform::duplicateHandle(sampler->processHandle()) : nullptr;
  }
  // A duplicate of the current capture thread's handle, owned by the caller.
  platform::Handle duplicateCaptureThread() {
    // Held over both the test and the duplication, so the thread handle cannot be replaced between
    // them.
    platform::MutexGuard guard(service_.captureThreadMutex_);
    return service_.captureThread_ ? platform::duplicateHandle(service_.captureThread_.get())
                                   : nullptr;
  }
  std::map<std::int64_t, bool> inputContexts() {
    platform::RecursiveLockGuard guard(service_.locks_.inputContextLock);
    // The copy is complete before the guard lets go, so the test can walk through it while the
    // service changes its own map.
    return service_.inputContexts_;
  }
  std::map<std::int64_t, bool> outputContexts() {
    platform::RecursiveLockGuard guard(service_.locks_.outputContextLock);
    return service_.outputContexts_;
  }
  std::map<std::int64_t, std::int32_t> outputStartValues() {
    platform::RecursiveLockGuard guard(service_.locks_.outputContextLock);
    return service_.outputStartValues_;
  }
  std::array<std::int64_t, kOutputChannelSlots> outputChannelSlots() {
    platform::RecursiveLockGuard guard(service_.locks_.outputContextLock);
    return service_.outputSlots_;
  }
  std::size_t outputChannelCount() {
    platform::RecursiveLockGuard guard(service_.locks_.outputContextLock);
    // Counts the entries of the channel map, which is kept apart from the fixed slot array that
    // outputChannelSlots() copies.
    return service_.outputChannels_.size();
  }

 private:
  kelvAudioAcquisition& service_;
};

// Costs no more than a reference, so callers can make one for each use instead of keeping it.
inline AudioAcquisitionTestAccess testAccess(kelvAudioAcquisition& service) {
  return AudioAcquisitionTestAccess(service);
}

}  // namespace acquisition
