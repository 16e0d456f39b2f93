// Playback transfer: sixteen output channel slots, one locked channel per
// playing context under the instance prefix, the send of playback audio and
// the playing-buffer query.
//
// Threads: host threads, and the relaunch on the capture thread (which
// rebuilds the channels under the new prefix). Locks: slots and channels
// under outputContextLock; a send holds it while it waits (bounded) for the
// channel's mutex, which the sampler may hold.
#include <new>
#include <span>

#include "acquisition/audio_acquisition.h"
#include "acquisition/call_budget.h"
#include "diag/module_log.h"
#include "ipc/blocks.h"
#include "ipc/channel_names.h"
#include "ipc/channels.h"

namespace acquisition {

using diag::ModuleLogger;

std::int32_t kelvAudioAcquisition::_findAudioOutputTransChnlIndex(std::int64_t context,
                                                                  bool claim) {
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
  _deleteAudioOutputTransChnl(context);
  const std::wstring suffix = std::wstring(ipc::kOutputContextSuffix) + std::to_wstring(context);
  const std::shared_ptr<const LaunchedSampler> sampler = currentSampler();
  const std::wstring& prefix = sampler->prefix;
  ModuleLogger::info(L"kelvAudioAcquisition::_createAudioOutputTransChnl %s%s%s", prefix,
                     ipc::kOutputTransferKind, suffix);
  try {
    outputChannels_[slot] =
        std::make_unique<OutputTransferChannel>(ipc::outputChannelBlockName(prefix, context));
  } catch (const std::bad_alloc&) {
    // The slot stays claimed without a channel: its sends return false.
    outputChannels_.erase(slot);
  }
}

void kelvAudioAcquisition::_deleteAudioOutputTransChnl(std::int64_t context) {
  ModuleLogger::info(L"kelvAudioAcquisition::_deleteAudioOutputTransChnl context=%I64d", context);
  outputChannels_.erase(_findAudioOutputTransChnlIndex(context, false));
}

void kelvAudioAcquisition::_freeAudioOutputTransChnlIndex(std::int64_t context) {
  ModuleLogger::info(L"kelvAudioAcquisition::_freeAudioOutputTransChnlIndex context=%d", context);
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
  const CallBudget call(kActionTimeoutMs);
  if (!lockWithinCall(locks_.outputContextLock)) return tableBusy(L"sendSoundData");
  platform::AdoptedRecursiveLock guard(locks_.outputContextLock);
  const std::int32_t slot = _findAudioOutputTransChnlIndex(context, false);
  if (slot == -1) {
    ModuleLogger::error(L"kelvAudioAcquisition::sendSoundData not find the context. %I64d",
                        context);
    return false;
  }
  const auto channel = outputChannels_.find(slot);
  if (channel == outputChannels_.end() || !channel->second) return false;
  // Audio written while no sampler runs would be read by nobody.
  if (!bProcessRunning.load()) {
    ModuleLogger::error(L"kelvAudioAcquisition::sendSoundData no sampler process.context=%I64d",
                        context);
    return false;
  }
  const auto audio = std::as_bytes(std::span(data.data(), data.size()));
  // A sampler that is alive but stuck holding the channel's mutex must not
  // keep outputContextLock (and with it a relaunch) waiting for ever.
  const std::shared_ptr<const LaunchedSampler> sampler = currentSampler();
  const ipc::MutexWait wait{CallBudget::limitFor(kActionTimeoutMs), sampler->processHandle()};
  // Refused by the channel only when its block could not be mapped, its
  // mutex could not be had in time or its event could not be set.
  if (!channel->second->write(
          [&](std::span<std::byte> block) {
            return ipc::OutputTransferBlock::encode(block, context, audio);
          },
          wait)) {
    ModuleLogger::error(L"kelvAudioAcquisition::sendSoundData channel unavailable.context=%I64d",
                        context);
    return false;
  }
  return true;
}

std::int32_t kelvAudioAcquisition::getPlayingBuffer(std::int64_t context) {
  if (refusedWhileExiting(L"getPlayingBuffer")) return 0;
  const CallBudget call(kActionTimeoutMs);
  std::int32_t value = 0;
  BufferREQ(Action::kPlayingBuffer, context, ContextTable::output, &value, kActionTimeoutMs);
  return value;
}

}  // namespace acquisition
