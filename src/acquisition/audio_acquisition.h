// kelvAudioAcquisition: the audio acquisition service, one per instance type
// (see module/acquisition_registry.h). It keeps the wanted state of the
// capture ("MIC") and playback ("SOUND") contexts, commands a separate
// sampler process through action channels in named shared memory, and sends
// playback audio to it through one output channel per playing context.
//
// Threads: any host thread calls the interface; the capture thread reads the
// flags and, after the sampler died, takes all four locks and relaunches.
// Locks: see ServiceLocks; each field below names the lock that guards it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/channel_types.h"
#include "acquisition/service_locks.h"
#include "audiochatmic/audio_acquisition.h"
#include "audiochatmic/audio_chat_mic.h"
#include "clientcommon/sigslot.h"
#include "ipc/blocks.h"
#include "ipc/named_objects.h"
#include "platform/kernel_objects.h"

namespace acquisition {

// Which context table an action belongs to: its entry gives the request's
// running flag.
enum class ContextTable { input, output };

inline constexpr int kOutputChannelSlots = 16;
inline constexpr std::size_t kMaxSoundDataBytes = ipc::OutputTransferBlock::kDataCapacity;

class kelvAudioAcquisition final : public sigslot::has_slots,
                                   public audiochatmic::IAudioAcquisition {
 public:
  explicit kelvAudioAcquisition(std::int32_t instanceType);
  ~kelvAudioAcquisition() override;
  kelvAudioAcquisition(const kelvAudioAcquisition&) = delete;
  kelvAudioAcquisition& operator=(const kelvAudioAcquisition&) = delete;

  // IAudioAcquisition, in slot order.
  void init(std::int64_t uid) override;
  void unInit() override;
  bool startMIc(bool bWithKalaOk, std::int64_t context) override;
  bool stopMIc(std::int64_t context) override;
  bool isStaringMic(std::int64_t context) override;
  bool startSound(std::int64_t context, std::int32_t startValue) override;
  bool stopSound(std::int64_t context) override;
  bool isStaringSound(std::int64_t context) override;
  bool sendSoundData(const std::string& data, std::int64_t context) override;
  audiochatmic::AudioDeviceList enumInputDevices() override;
  audiochatmic::AudioDeviceList enumOutputDevices() override;
  void updateConfig() override;
  std::int32_t getPlayingBuffer(std::int64_t context) override;
  void setAECEnabled(bool enabled) override;
  void setMicEnhance(bool enabled) override;
  void setOutPutVoiceValue(std::uint32_t value) override;
  void setInputVoiceValue(std::uint32_t value) override;
  void setInPutMute(bool mute) override;
  void setOutPutMute(bool mute) override;

  // Internal steps. Public so that the supervision paths and the tests can
  // drive each one on its own.

  // Context tables.
  void _setInPutConextRunningState(std::int64_t context, int state);
  void _setOutPutConextRunningState(std::int64_t context, int state);
  bool _stopMIc(std::int64_t context, bool bUpdateState);
  bool _stopSound(std::int64_t context, bool bUpdateState);

  // Action exchanges: one request block out, one response block back within
  // timeoutMs, while the sampler's process and main thread are watched.
  bool REQ(std::int32_t action, std::int64_t context, ContextTable table, std::int32_t* value,
           std::int32_t firstParameter, std::int32_t secondParameter, std::uint32_t timeoutMs);
  bool BufferREQ(std::int32_t action, std::int64_t context, ContextTable table, std::int32_t* value,
                 std::uint32_t timeoutMs);
  void _resetReqEvent();
  void _resetRspEvent();
  void _resetBufferReqEvent();
  void _resetBufferRspEvent();

  // Output channel slots.
  std::int32_t _findAudioOutputTransChnlIndex(std::int64_t context, bool claim);
  void _createAudioOutputTransChnl(std::int32_t slot, std::int64_t context);
  void _deleteAudioOutputTransChnl(std::int64_t context);
  void _freeAudioOutputTransChnlIndex(std::int64_t context);

  // At unload and destruction: ends the capture thread and waits for it.
  void endCaptureThreadForUnload();

  // Test seam: stands in for a launched sampler whose process and thread
  // handles the caller owns, and whose channels use `prefix`.
  void adoptSamplerForTesting(std::vector<platform::Handle> waitList, std::wstring prefix);

  std::int64_t instanceType() const { return instanceType_; }
  std::wstring instancePrefix() const;
  bool isExiting() const { return m_bExit.load(); }
  bool isProcessRunning() const { return bProcessRunning.load(); }
  std::map<std::int64_t, bool> inputContexts();
  std::map<std::int64_t, bool> outputContexts();
  std::array<std::int64_t, kOutputChannelSlots> outputChannelSlots();
  std::size_t outputChannelCount();

 private:
  struct ChannelPair;
  bool exchange(ChannelPair& pair, std::int32_t action, std::int64_t context, ContextTable table,
                std::int32_t* value, std::int32_t firstParameter, std::int32_t secondParameter,
                std::uint32_t timeoutMs);
  // True when the request went out (block written, event set).
  bool _REQ(ChannelPair& pair, std::int32_t action, std::int64_t context, bool hasEntry,
            std::int32_t firstParameter, std::int32_t secondParameter);
  // The response's result byte; 0 on time-out, sampler exit or a failed
  // wait; 1 without waiting when no sampler is being watched.
  std::uint8_t _RSP(ChannelPair& pair, std::int64_t context, std::int32_t* value,
                    std::uint32_t timeoutMs);
  bool hasContext(ContextTable table, std::int64_t context);
  template <class Channel>
  void resetChannel(std::unique_ptr<Channel>& channel, std::wstring_view kindWord,
                    const wchar_t* operation, bool logEntryAndEnd, platform::RecursiveLock& lock);
  bool refusedWhileExiting(const wchar_t* operation);
  bool notAvailableYet(const wchar_t* operation);

  audiochatmic::IAudioChatMic* chatMic_ = nullptr;  // owned; written by init and unInit only

  std::unique_ptr<ActionRequestChannel> actionRequest_;    // actionLock
  std::unique_ptr<ActionResponseChannel> actionResponse_;  // actionLock
  std::unique_ptr<ActionResponseChannel> bufferResponse_;  // bufferLock
  std::unique_ptr<ActionRequestChannel> bufferRequest_;    // bufferLock

  std::wstring instancePrefix_;                    // all four locks to write
  std::vector<platform::Handle> samplerWaitList_;  // all four locks to write
  ipc::KernelHandle samplerProcess_;
  ipc::KernelHandle samplerThread_;
  ipc::KernelHandle captureThread_;

  std::atomic<bool> m_bExit{false};
  std::atomic<bool> m_bExitThread{false};
  std::atomic<bool> bProcessRunning{false};  // written with all four locks held
  std::atomic<std::uint32_t> lastInputTick_{0};

  std::map<std::int64_t, bool> inputContexts_;              // inputContextLock
  std::map<std::int64_t, bool> outputContexts_;             // outputContextLock
  std::map<std::int64_t, std::int32_t> outputStartValues_;  // outputContextLock
  std::map<std::int32_t, std::unique_ptr<OutputTransferChannel>>
      outputChannels_;                                           // outputContextLock
  std::array<std::int64_t, kOutputChannelSlots> outputSlots_{};  // outputContextLock

  mutable ServiceLocks locks_;
  std::atomic<std::int64_t> uid_{0};
  const std::int64_t instanceType_;
};

}  // namespace acquisition
