// The service object itself: construction, init and unInit, the settings
// operations and the device lists.
//
// Threads: host threads, any number at once. unInit takes all four locks to
// drop the channels; the chat microphone engine is created, used for the
// device lists and released under its own leaf lock.
#include "acquisition/audio_acquisition.h"

#include "acquisition/acquisition_config.h"
#include "acquisition/call_budget.h"
#include "chatmic/chat_mic_factory.h"
#include "diag/module_log.h"
#include "platform/process/thread.h"

namespace acquisition {

using diag::ModuleLogger;

kelvAudioAcquisition::kelvAudioAcquisition(std::int32_t instanceType)
    : instanceType_(static_cast<std::int64_t>(instanceType)), statusPublisher_(instanceType) {}

kelvAudioAcquisition::~kelvAudioAcquisition() {
  unInit();
  // Not at unload (services live as long as the process): the thread uses
  // this object, so it is waited for on every platform.
  endCaptureThread(true);
}

void kelvAudioAcquisition::init(std::int64_t uid) {
  {
    platform::MutexGuard guard(chatMicMutex_);
    if (chatMic_ == nullptr) chatMic_ = chatmic::createAudioChatMic();
  }
  uid_.store(uid);
  kelvAudioAcquisitionConfig::setUid(uid);
  m_bExit.store(false);
}

void kelvAudioAcquisition::unInit() {
  ModuleLogger::info(L"kelvAudioAcquisition::unInit");
  if (!m_bExit.load()) {
    _stopMIc(-1, true);
    _stopSound(-1, true);
  }
  m_bExit.store(true);
  {
    AllServiceLocks all(locks_);
    {
      platform::MutexGuard guard(chatMicMutex_);
      if (chatMic_ != nullptr) {
        chatMic_->release();
        chatMic_ = nullptr;
      }
    }
    actionRequest_.reset();
    actionResponse_.reset();
    actionNumbers_.reset();
    outputChannels_.clear();
    bProcessRunning.store(false);
  }
  publishStatus();
  ModuleLogger::info(L"kelvAudioAcquisition::unInit uninit finish.");
}

void kelvAudioAcquisition::releaseForUnload() {
  // Windows: the thread keeps the library loaded until it has left, and the
  // unload runs under the loader lock, so it is never waited for there; it
  // cannot be running when the unload comes.
  if (!endCaptureThread(platform::unloadJoinsModuleThreads())) return;
  // No host call runs during the unload, and no capture thread any more.
  platform::RecursiveLockGuard launch(locks_.launchLock);
  AllServiceLocks all(locks_);
  endSampler();
  actionRequest_.reset();
  actionResponse_.reset();
  bufferRequest_.reset();
  bufferResponse_.reset();
  actionNumbers_.reset();
  bufferNumbers_.reset();
  outputChannels_.clear();
  statusPublisher_.withdraw();
}

bool kelvAudioAcquisition::refusedWhileExiting(const wchar_t* operation) {
  if (!m_bExit.load()) return false;
  ModuleLogger::info(L"kelvAudioAcquisition::%s instance exit.", operation);
  return true;
}

bool kelvAudioAcquisition::processRunningUnder(platform::RecursiveLock& lock) {
  // Within the call's limit; the flag is atomic, so a lock held too long
  // only costs the ordering with a launch in progress.
  if (!lockWithinCall(lock)) return bProcessRunning.load();
  platform::AdoptedRecursiveLock guard(lock);
  return bProcessRunning.load();
}

// ------------------------------------------------------------ device lists

audiochatmic::AudioDeviceList kelvAudioAcquisition::enumInputDevices() {
  audiochatmic::AudioDeviceList devices;
  platform::MutexGuard guard(chatMicMutex_);
  if (chatMic_ != nullptr) chatMic_->getInputDevices(&devices);
  return devices;
}

audiochatmic::AudioDeviceList kelvAudioAcquisition::enumOutputDevices() {
  audiochatmic::AudioDeviceList devices;
  platform::MutexGuard guard(chatMicMutex_);
  if (chatMic_ != nullptr) chatMic_->getAudioOutputDevices(&devices);
  return devices;
}

// ---------------------------------------------------------------- settings

void kelvAudioAcquisition::setAECEnabled(bool enabled) {
  kelvAudioAcquisitionConfig::setAECEnabled(enabled);
  updateConfig();
}

void kelvAudioAcquisition::setMicEnhance(bool enabled) {
  kelvAudioAcquisitionConfig::setMicEnhance(enabled);
  updateConfig();
}

void kelvAudioAcquisition::setOutPutVoiceValue(std::uint32_t value) {
  kelvAudioAcquisitionConfig::setOutPutVoiceValue(value);
  updateConfig();
}

void kelvAudioAcquisition::setInputVoiceValue(std::uint32_t value) {
  kelvAudioAcquisitionConfig::setInputVoiceValue(value);
  updateConfig();
}

void kelvAudioAcquisition::setInPutMute(bool mute) {
  kelvAudioAcquisitionConfig::setInPutMute(mute);
  updateConfig();
}

void kelvAudioAcquisition::setOutPutMute(bool mute) {
  kelvAudioAcquisitionConfig::setOutPutMute(mute);
  updateConfig();
}

}  // namespace acquisition
