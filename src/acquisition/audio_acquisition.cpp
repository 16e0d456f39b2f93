#include "acquisition/audio_acquisition.h"

#include <new>
#include <optional>
#include <span>
#include <utility>

#include "acquisition/acquisition_config.h"
#include "chatmic/chat_mic_factory.h"
#include "diag/debug_trace.h"
#include "diag/module_log.h"
#include "ipc/blocks.h"
#include "ipc/channel_names.h"
#include "ipc/channels.h"
#include "platform/clock.h"
#include "platform/process_info.h"

namespace acquisition {

using diag::debugTrace;
using diag::ModuleLogger;

namespace {

// Module-wide request ids, counted across every service object; used only in
// log lines.
std::atomic<std::uint64_t> actionRequestCounter{0};
std::atomic<std::uint64_t> bufferRequestCounter{0};

}  // namespace

// One of the two independent channel pairs and what differs between them.
struct kelvAudioAcquisition::ChannelPair {
  platform::RecursiveLock& lock;
  std::atomic<std::uint64_t>& counter;
  const wchar_t* exchangeName;  // "REQ" or "BufferREQ" in the log lines
  std::unique_ptr<ActionRequestChannel>& request;
  std::unique_ptr<ActionResponseChannel>& response;
  void (kelvAudioAcquisition::*resetRequest)();
  void (kelvAudioAcquisition::*resetResponse)();
};

kelvAudioAcquisition::kelvAudioAcquisition(std::int32_t instanceType)
    : instanceType_(static_cast<std::int64_t>(instanceType)) {}

kelvAudioAcquisition::~kelvAudioAcquisition() {
  unInit();
  endCaptureThreadForUnload();
}

void kelvAudioAcquisition::init(std::int64_t uid) {
  if (chatMic_ == nullptr) chatMic_ = chatmic::createAudioChatMic();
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
    if (chatMic_ != nullptr) {
      chatMic_->release();
      chatMic_ = nullptr;
    }
    actionRequest_.reset();
    actionResponse_.reset();
    outputChannels_.clear();
    bProcessRunning.store(false);
  }
  ModuleLogger::info(L"kelvAudioAcquisition::unInit uninit finish.");
}

void kelvAudioAcquisition::endCaptureThreadForUnload() {
  if (!captureThread_) return;
  m_bExitThread.store(true);
  // The thread notices the flag at the start of its next 30 ms wait cycle.
  (void)platform::waitForSingleObject(captureThread_.get(), platform::kInfinite);
  captureThread_.close();
}

bool kelvAudioAcquisition::refusedWhileExiting(const wchar_t* operation) {
  if (!m_bExit.load()) return false;
  ModuleLogger::info(L"kelvAudioAcquisition::%s instance exit.", operation);
  return true;
}

bool kelvAudioAcquisition::notAvailableYet(const wchar_t* operation) {
  ModuleLogger::error(L"kelvAudioAcquisition::%s is not available in this build.", operation);
  return false;
}

// ---------------------------------------------------------------- contexts

void kelvAudioAcquisition::_setInPutConextRunningState(std::int64_t context, int state) {
  ModuleLogger::info(L"kelvAudioAcquisition::_setInPutConextRunningState conext=%I64d,state=%d",
                     context, state);
  platform::RecursiveLockGuard guard(locks_.inputContextLock);
  if (state != 0) {
    inputContexts_[context] = true;
  } else {
    inputContexts_.erase(context);
  }
}

void kelvAudioAcquisition::_setOutPutConextRunningState(std::int64_t context, int state) {
  ModuleLogger::info(L"kelvAudioAcquisition::_setOutPutConextRunningState conext=%I64d,state=%d",
                     context, state);
  platform::RecursiveLockGuard guard(locks_.outputContextLock);
  if (state != 0) {
    outputContexts_[context] = true;
  } else {
    outputContexts_.erase(context);
  }
}

bool kelvAudioAcquisition::startMIc(bool, std::int64_t) { return notAvailableYet(L"startMIc"); }

bool kelvAudioAcquisition::startSound(std::int64_t, std::int32_t) {
  return notAvailableYet(L"startSound");
}

bool kelvAudioAcquisition::stopMIc(std::int64_t context) {
  ModuleLogger::info(L"kelvAudioAcquisition::stopMIc context=%I64d,bExit=%d", context,
                     m_bExit.load());
  if (refusedWhileExiting(L"stopMIc")) return false;
  return _stopMIc(context, true);
}

bool kelvAudioAcquisition::_stopMIc(std::int64_t context, bool bUpdateState) {
  ModuleLogger::info(L"kelvAudioAcquisition::_stopMIc context = ");
  const bool result = REQ(2, context, ContextTable::input, nullptr, 0, 0, 2000);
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
  return REQ(6, context, ContextTable::input, nullptr, 0, 0, 2000);
}

bool kelvAudioAcquisition::stopSound(std::int64_t context) {
  ModuleLogger::info(L"kelvAudioAcquisition::stopSound context=%I64d,bExit=%d", context,
                     m_bExit.load());
  if (refusedWhileExiting(L"stopSound")) return false;
  return _stopSound(context, true);
}

bool kelvAudioAcquisition::_stopSound(std::int64_t context, bool bUpdateState) {
  const bool result = REQ(5, context, ContextTable::output, nullptr, 0, 0, 2000);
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
  return REQ(7, context, ContextTable::output, nullptr, 0, 0, 2000);
}

// ------------------------------------------------------------ device lists

audiochatmic::AudioDeviceList kelvAudioAcquisition::enumInputDevices() {
  audiochatmic::AudioDeviceList devices;
  if (chatMic_ != nullptr) chatMic_->getInputDevices(&devices);
  return devices;
}

audiochatmic::AudioDeviceList kelvAudioAcquisition::enumOutputDevices() {
  audiochatmic::AudioDeviceList devices;
  if (chatMic_ != nullptr) chatMic_->getAudioOutputDevices(&devices);
  return devices;
}

// ---------------------------------------------------------------- settings

void kelvAudioAcquisition::updateConfig() {
  ModuleLogger::info(L"kelvAudioAcquisition::updateConfig bExit=%d", m_bExit.load());
  if (refusedWhileExiting(L"updateConfig")) return;
  bool running = false;
  {
    platform::RecursiveLockGuard guard(locks_.actionLock);
    running = bProcessRunning.load();
  }
  ModuleLogger::info(L"kelvAudioAcquisition::updateConfig bProcessRunning=%d", running);
  // A sampler that is not running reads the file when it is next launched.
  if (running) REQ(3, -1, ContextTable::input, nullptr, 0, 0, 2000);
}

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

// ------------------------------------------------------- action exchanges

template <class Channel>
void kelvAudioAcquisition::resetChannel(std::unique_ptr<Channel>& channel,
                                        std::wstring_view kindWord, const wchar_t* operation,
                                        bool logEntryAndEnd, platform::RecursiveLock& lock) {
  if (logEntryAndEnd) ModuleLogger::info(L"kelvAudioAcquisition::%s", operation);
  platform::RecursiveLockGuard guard(lock);
  const std::wstring wanted = ipc::blockName(instancePrefix_, kindWord);
  if (!channel || channel->name() != wanted) {
    debugTrace(L"pkr-Audio: kelvAudioAcquisition::%s( memory.name=%s,name=%s).", operation,
               channel ? channel->name() : std::wstring(), wanted);
    channel.reset();
    try {
      channel = std::make_unique<Channel>(wanted);
    } catch (const std::bad_alloc&) {
      // Left missing: the exchange then fails with its "req=,rsp=" line.
    }
  }
  if (logEntryAndEnd) ModuleLogger::info(L"kelvAudioAcquisition::%s end", operation);
}

void kelvAudioAcquisition::_resetReqEvent() {
  resetChannel(actionRequest_, ipc::kActionRequestKind, L"_resetReqEvent", true, locks_.actionLock);
}

void kelvAudioAcquisition::_resetRspEvent() {
  resetChannel(actionResponse_, ipc::kActionResponseKind, L"_resetRspEvent", true,
               locks_.actionLock);
}

void kelvAudioAcquisition::_resetBufferReqEvent() {
  resetChannel(bufferRequest_, ipc::kBufferRequestKind, L"_resetBufferReqEvent", false,
               locks_.bufferLock);
}

void kelvAudioAcquisition::_resetBufferRspEvent() {
  resetChannel(bufferResponse_, ipc::kBufferResponseKind, L"_resetBufferRspEvent", false,
               locks_.bufferLock);
}

bool kelvAudioAcquisition::REQ(std::int32_t action, std::int64_t context, ContextTable table,
                               std::int32_t* value, std::int32_t firstParameter,
                               std::int32_t secondParameter, std::uint32_t timeoutMs) {
  ChannelPair pair{locks_.actionLock,
                   actionRequestCounter,
                   L"REQ",
                   actionRequest_,
                   actionResponse_,
                   &kelvAudioAcquisition::_resetReqEvent,
                   &kelvAudioAcquisition::_resetRspEvent};
  return exchange(pair, action, context, table, value, firstParameter, secondParameter, timeoutMs);
}

bool kelvAudioAcquisition::BufferREQ(std::int32_t action, std::int64_t context, ContextTable table,
                                     std::int32_t* value, std::uint32_t timeoutMs) {
  ChannelPair pair{locks_.bufferLock,
                   bufferRequestCounter,
                   L"BufferREQ",
                   bufferRequest_,
                   bufferResponse_,
                   &kelvAudioAcquisition::_resetBufferReqEvent,
                   &kelvAudioAcquisition::_resetBufferRspEvent};
  return exchange(pair, action, context, table, value, 0, 0, timeoutMs);
}

bool kelvAudioAcquisition::hasContext(ContextTable table, std::int64_t context) {
  if (table == ContextTable::input) {
    platform::RecursiveLockGuard guard(locks_.inputContextLock);
    return inputContexts_.count(context) != 0;
  }
  platform::RecursiveLockGuard guard(locks_.outputContextLock);
  return outputContexts_.count(context) != 0;
}

bool kelvAudioAcquisition::exchange(ChannelPair& pair, std::int32_t action, std::int64_t context,
                                    ContextTable table, std::int32_t* value,
                                    std::int32_t firstParameter, std::int32_t secondParameter,
                                    std::uint32_t timeoutMs) {
  // The table lock is taken and released before the pair's lock (lock order).
  const bool hasEntry = hasContext(table, context);

  platform::RecursiveLockGuard guard(pair.lock);
  const std::uint64_t requestId = pair.counter.fetch_add(1);
  const std::uint32_t startTick = platform::tickCount();
  ModuleLogger::info(L"kelvAudioAcquisition::%s context=%I64d,iReqId=%d", pair.exchangeName,
                     context, requestId);
  (this->*pair.resetRequest)();
  (this->*pair.resetResponse)();

  std::uint8_t resultByte = 0;
  if (_REQ(pair, action, context, hasEntry, firstParameter, secondParameter)) {
    resultByte = _RSP(pair, context, value, timeoutMs);
  }
  const std::uint32_t elapsed = platform::tickCount() - startTick;
  ModuleLogger::info(
      L"kelvAudioAcquisition::%s RequestEventID=%d,context=%I64d ,bRet = "
      L"%d.TickCount=%d.iReqId=%d. end",
      pair.exchangeName, action, context, resultByte, elapsed, requestId);
  return resultByte != 0;
}

bool kelvAudioAcquisition::_REQ(ChannelPair& pair, std::int32_t action, std::int64_t context,
                                bool hasEntry, std::int32_t firstParameter,
                                std::int32_t secondParameter) {
  ModuleLogger::info(L"kelvAudioAcquisition::_REQ context=%I64d", context);
  if (!pair.request || !pair.response) {
    ModuleLogger::info(L"kelvAudioAcquisition::_REQ context=%I64d,req=%0xp,rsp=%0xp", context,
                       reinterpret_cast<std::uintptr_t>(pair.request.get()),
                       reinterpret_cast<std::uintptr_t>(pair.response.get()));
    return false;
  }
  if (!hasEntry && context != -1) return false;
  // A block that could not be mapped, or an event that could not be made,
  // is never used: nothing is sent that could not be answered.
  if (pair.request->bytes().empty() || pair.request->eventHandle() == nullptr) {
    ModuleLogger::error(L"kelvAudioAcquisition::_REQ context=%I64d,request channel unavailable.",
                        context);
    return false;
  }
  if (pair.response->bytes().empty() || pair.response->eventHandle() == nullptr) {
    ModuleLogger::error(L"kelvAudioAcquisition::_REQ context=%I64d,response channel unavailable.",
                        context);
    return false;
  }

  ipc::ActionRequest request;
  request.action = action;
  request.hostPid = platform::currentProcessId();
  request.uidLow = static_cast<std::uint32_t>(static_cast<std::uint64_t>(uid_.load()));
  request.context = context;
  request.param1 = firstParameter;
  request.param2 = secondParameter;
  request.running = hasEntry ? 1u : 0u;
  const bool sent = pair.request->write(
      [&](std::span<std::byte> block) { return ipc::ActionRequestBlock::encode(block, request); });
  if (!sent) {
    ModuleLogger::error(L"kelvAudioAcquisition::_REQ context=%I64d,request not sent.", context);
  }
  return sent;
}

std::uint8_t kelvAudioAcquisition::_RSP(ChannelPair& pair, std::int64_t context,
                                        std::int32_t* value, std::uint32_t timeoutMs) {
  ModuleLogger::info(L"kelvAudioAcquisition::_RSP context=%I64d", context);
  std::vector<platform::Handle> waitList = samplerWaitList_;
  // No sampler has been launched (or the launch failed): nothing to wait for.
  if (waitList.empty()) return 1;
  waitList.push_back(pair.response->eventHandle());
  const std::uint32_t eventIndex = static_cast<std::uint32_t>(waitList.size() - 1);

  const std::uint32_t wait =
      platform::waitForMultipleObjects(waitList.data(), waitList.size(), timeoutMs);
  if (wait == platform::kWaitTimeout) {
    ModuleLogger::error(L"kelvAudioAcquisition::_RSP wait result fail,time out");
    return 0;
  }
  if (wait < platform::kWaitObject0 + eventIndex) {
    ModuleLogger::error(L"kelvAudioAcquisition::_RSP process exit.");
    return 0;
  }
  if (wait != platform::kWaitObject0 + eventIndex) {
    // A failed wait says nothing about the response block.
    ModuleLogger::error(L"kelvAudioAcquisition::_RSP wait result fail,result=%u", wait);
    return 0;
  }
  std::optional<ipc::ActionResponse> response;
  pair.response->read([&](std::span<const std::byte> block) {
    response = ipc::ActionResponseBlock::decode(block);
  });
  if (!response) {
    ModuleLogger::error(L"kelvAudioAcquisition::_RSP context=%I64d,response block unavailable.",
                        context);
    return 0;
  }
  if (value != nullptr) *value = response->value;
  return response->result;
}

// ------------------------------------------------------ playback channels

std::int32_t kelvAudioAcquisition::_findAudioOutputTransChnlIndex(std::int64_t context,
                                                                  bool claim) {
  platform::RecursiveLockGuard guard(locks_.outputContextLock);
  for (std::int32_t slot = 0; slot < kOutputChannelSlots; ++slot) {
    auto& holder = outputSlots_[static_cast<std::size_t>(slot)];
    if (holder == context) return slot;
    if (claim && holder == 0) {
      holder = context;
      _createAudioOutputTransChnl(slot, context);
      return slot;
    }
  }
  return -1;
}

void kelvAudioAcquisition::_createAudioOutputTransChnl(std::int32_t slot, std::int64_t context) {
  platform::RecursiveLockGuard guard(locks_.outputContextLock);
  _deleteAudioOutputTransChnl(context);
  const std::wstring suffix = std::wstring(ipc::kOutputContextSuffix) + std::to_wstring(context);
  ModuleLogger::info(L"kelvAudioAcquisition::_createAudioOutputTransChnl %s%s%s", instancePrefix_,
                     ipc::kOutputTransferKind, suffix);
  try {
    outputChannels_[slot] = std::make_unique<OutputTransferChannel>(
        ipc::outputChannelBlockName(instancePrefix_, context));
  } catch (const std::bad_alloc&) {
    // The slot stays claimed without a channel: its sends return false.
    outputChannels_.erase(slot);
  }
}

void kelvAudioAcquisition::_deleteAudioOutputTransChnl(std::int64_t context) {
  ModuleLogger::info(L"kelvAudioAcquisition::_deleteAudioOutputTransChnl context=%I64d", context);
  platform::RecursiveLockGuard guard(locks_.outputContextLock);
  outputChannels_.erase(_findAudioOutputTransChnlIndex(context, false));
}

void kelvAudioAcquisition::_freeAudioOutputTransChnlIndex(std::int64_t context) {
  ModuleLogger::info(L"kelvAudioAcquisition::_freeAudioOutputTransChnlIndex context=%d", context);
  platform::RecursiveLockGuard guard(locks_.outputContextLock);
  const std::int32_t slot = _findAudioOutputTransChnlIndex(context, false);
  if (slot < 0) return;
  outputSlots_[static_cast<std::size_t>(slot)] = 0;
  outputChannels_.erase(slot);
}

bool kelvAudioAcquisition::sendSoundData(const std::string& data, std::int64_t context) {
  if (refusedWhileExiting(L"sendSoundData")) return false;
  if (data.size() > kMaxSoundDataBytes) {
    ModuleLogger::error(
        L"kelvAudioAcquisition::sendSoundData data is too big ,data len=%d > %d.context=%d",
        data.size(), kMaxSoundDataBytes, context);
    return false;
  }
  platform::RecursiveLockGuard guard(locks_.outputContextLock);
  const std::int32_t slot = _findAudioOutputTransChnlIndex(context, false);
  if (slot == -1) {
    ModuleLogger::error(L"kelvAudioAcquisition::sendSoundData not find the context. %I64d",
                        context);
    return false;
  }
  const auto channel = outputChannels_.find(slot);
  if (channel == outputChannels_.end() || !channel->second) return false;
  const auto audio = std::as_bytes(std::span(data.data(), data.size()));
  // Refused by the channel only when its block could not be mapped, its
  // mutex wait failed or its event could not be set.
  if (!channel->second->write([&](std::span<std::byte> block) {
        return ipc::OutputTransferBlock::encode(block, context, audio);
      })) {
    ModuleLogger::error(L"kelvAudioAcquisition::sendSoundData channel unavailable.context=%I64d",
                        context);
    return false;
  }
  return true;
}

std::int32_t kelvAudioAcquisition::getPlayingBuffer(std::int64_t context) {
  if (refusedWhileExiting(L"getPlayingBuffer")) return 0;
  std::int32_t value = 0;
  BufferREQ(8, context, ContextTable::output, &value, 2000);
  return value;
}

// ------------------------------------------------------------ inspection

void kelvAudioAcquisition::adoptSamplerForTesting(std::vector<platform::Handle> waitList,
                                                  std::wstring prefix) {
  AllServiceLocks all(locks_);
  samplerWaitList_ = std::move(waitList);
  instancePrefix_ = std::move(prefix);
}

std::wstring kelvAudioAcquisition::instancePrefix() const {
  platform::RecursiveLockGuard guard(locks_.actionLock);
  return instancePrefix_;
}

std::map<std::int64_t, bool> kelvAudioAcquisition::inputContexts() {
  platform::RecursiveLockGuard guard(locks_.inputContextLock);
  return inputContexts_;
}

std::map<std::int64_t, bool> kelvAudioAcquisition::outputContexts() {
  platform::RecursiveLockGuard guard(locks_.outputContextLock);
  return outputContexts_;
}

std::array<std::int64_t, kOutputChannelSlots> kelvAudioAcquisition::outputChannelSlots() {
  platform::RecursiveLockGuard guard(locks_.outputContextLock);
  return outputSlots_;
}

std::size_t kelvAudioAcquisition::outputChannelCount() {
  platform::RecursiveLockGuard guard(locks_.outputContextLock);
  return outputChannels_.size();
}

}  // namespace acquisition
