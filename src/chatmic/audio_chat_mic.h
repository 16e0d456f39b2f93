// AudioChatMic, the in-process chat microphone engine, and the pieces it is
// built from. One class, split by what runs where:
//   audio_chat_mic.cpp      construction, engine binding, shutdown()
//   chat_mic_operations.cpp the IAudioChatMic operations (caller's thread)
//   output_handle.cpp       the playback handles given out by createAudioOutput
//   capture_path.cpp        onCapturedData (the engine's capture thread)
//   feed_path.cpp           feedAudio and resetFeed (caller's thread, feedLock)
//   device_listeners.cpp    the device event listeners (engine threads)
//   voice_effect.cpp        the voice effect plug-in adapter
//
// Owned by whoever called getAudioChatMic; ended with release(), which must
// not race with any other call. The object has no thread of its own.
// feedLock guards converter, feedBuffer and feedFill; inputMute,
// voiceEffectEnabled and usePluginEffect are atomic words written by the
// operations and read by the capture path; every other field is set at
// construction and cleared by shutdown(), or belongs to the callers'
// threads, which must not overlap on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audiochatmic/audio_chat_mic.h"
#include "chatmic/voice_effect.h"
#include "clientcommon/ov_file_output_stream.h"
#include "clientcommon/sigslot.h"
#include "chatmic/audio_engine.h"
#include "platform/objects/recursive_lock.h"
#include "platform/objects/thread_annotations.h"
#include "platform/process/dynamic_library.h"

namespace chatmic {

// Engine calls made with fixed values.
inline constexpr int kProcessorKind = 27;
inline constexpr int kOutputByteRate = 176400;  // 44,100 Hz, two channels, 16 bits
inline constexpr int kFullVolume = 100;
inline constexpr int kTargetSampleRate = 44100;
inline constexpr int kTargetChannels = 2;
// The blocks the feed path cuts from converted audio; its store holds what
// is left short of one block, so it is one block long.
inline constexpr std::size_t kFeedBlockSize = 8192;

class AudioChatMic final : public sigslot::has_slots,
                           public audiochatmic::IAudioChatMic,
                           public CaptureDataListener,
                           public InputDeviceListener,
                           public OutputDeviceListener {
 public:
  // Binds the engine library; never fails (a missing library or engine
  // leaves the matching fields null).
  AudioChatMic();
  ~AudioChatMic() override;

  // Releases everything held in the engine and the libraries; run by
  // release() just before destruction.
  void shutdown();

  // IAudioChatMic, in table order.
  void feedAudio(int sampleRate, int channels, int unused, const std::uint8_t* data, int length,
                 std::string& output) override;
  void passToProcessorB(std::uintptr_t first, std::uintptr_t second) override;
  void resetFeed() override;
  bool getInputDevices(AudioDeviceList* list) override;
  void setInputDevice(AudioDeviceId id) override;
  void startMicOutput(bool withKalaok) override;
  void stopMicOutput(bool withKalaok) override;
  void setCaptureOptionM(int value) override;
  void setCaptureOptionJ(int value) override;
  void setCaptureOptionsI(int first, int second) override;
  void setMicrophoneBoostScale(float scale) override;
  void setMicrophoneBoostKind(int kind) override;
  void setMicVolume(int volume) override;
  int getMicVolume() override;
  void setAudioOutputVolume(int volume) override;
  int getAudioOutputVolume() override;
  void release() override;
  void setCaptureOptionH(int value) override;
  void setInputMute(bool mute) override;
  bool isMicOutputStarted() override;
  void setCaptureOptionB(int value) override;
  void captureActionC() override;
  void captureActionD() override;
  bool captureQueryE() override;
  void captureActionF() override;
  void captureActionG() override;
  bool getAudioOutputDevices(AudioDeviceList* list) override;
  void setAudioOutputDevice(AudioDeviceId id) override;
  void openAudioOutput() override;
  bool writeAudioOutput(std::uintptr_t data, std::uintptr_t length) override;
  void closeAudioOutput() override;
  audiochatmic::AudioOutputHandle* createAudioOutput() override;
  void destroyAudioOutput(audiochatmic::AudioOutputHandle** handle) override;
  void StartKalaok() override;
  void StopKalaok() override;
  bool queryAudioOutput(audiochatmic::AudioOutputHandle* handle) override;
  void setVoiceEffectEnabled(bool enabled) override;
  bool setVoiceEffect(int effect) override;
  bool setCustomVoiceEffect(int value) override;
  void setPluginEffectMode(int mode) override;
  int flushFeed(std::string& output) override;

  // CaptureDataListener: the engine's capture thread.
  void onCapturedData(const std::uint8_t* data, std::int32_t length) override;
  void onCaptureIdle() override;

  // InputDeviceListener and OutputDeviceListener: any engine thread.
  void onInputLevel(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c,
                    std::uintptr_t d) override;
  void onInputStarted() override;
  void onInputStopped() override;
  void onInputError(std::uintptr_t code) override;
  void OnAudioDeviceAdded(const AudioDeviceList* first, const AudioDeviceList* second) override;
  void OnAudioDeviceRemoved(const AudioDeviceList* first, const AudioDeviceList* second) override;
  void OnAudioOutputDeviceChange(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c,
                                 std::uintptr_t d) override;

  // What the binding found, for tests and the demo.
  [[nodiscard]] bool hasEngine() const { return m_pAudioEngine != nullptr; }
  [[nodiscard]] bool hasUtilLibrary() const { return utilLibrary != nullptr; }
  [[nodiscard]] bool hasProcessorA() const { return processorA != nullptr; }
  [[nodiscard]] platform::LibraryHandle engineLibraryHandle() const { return engineLibrary; }
  [[nodiscard]] const std::wstring& enginePath() const { return enginePath_; }
  [[nodiscard]] int feedHeldBytes();
  [[nodiscard]] zpVoiceEffectInterFace& voiceEffectAdapter() { return voiceEffect; }

 private:
  // Both present, or null: the side is asked for afresh on every use.
  [[nodiscard]] AudioInputSide* inputSide() const;
  [[nodiscard]] AudioOutputSide* outputSide() const;
  // A new started output stream at full volume, or null.
  [[nodiscard]] AudioOutputStream* createStartedOutput();
  // feedAudio's step after conversion: appends to the held bytes and lets
  // processor A process every whole block.
  void appendAndProcessBlocks(const std::string& converted, std::string& output) REQUIRES(feedLock);
  void processFeedBlock(const std::uint8_t* block, std::string& output) REQUIRES(feedLock);
  void releaseConverter() REQUIRES(feedLock);

  AudioCaptureStream* audioCapture = nullptr;
  AudioOutputStream* m_pAudioOutput = nullptr;
  AudioEngine* m_pAudioEngine = nullptr;
  platform::RecursiveLock feedLock;
  AudioConverter* converter GUARDED_BY(feedLock) = nullptr;
  platform::LibraryHandle utilLibrary = nullptr;
  std::unique_ptr<std::uint8_t[]> feedBuffer GUARDED_BY(feedLock);
  std::int32_t feedFill GUARDED_BY(feedLock) = 0;
  AudioProcessorA* processorA = nullptr;
  AudioProcessorB* processorB = nullptr;
  platform::LibraryHandle engineLibrary = nullptr;
  OvFileOutputStreamEx fileStream{1};
  std::atomic<bool> inputMute{false};
  zpVoiceEffectInterFace voiceEffect;
  std::atomic<bool> voiceEffectEnabled{false};
  std::atomic<std::int32_t> usePluginEffect{0};

  std::wstring enginePath_;
  // The format the converter was made for.
  int converterSampleRate_ GUARDED_BY(feedLock) = 0;
  int converterChannels_ GUARDED_BY(feedLock) = 0;
  // Reused so the feed path allocates only when a call brings more than any
  // before.
  std::string converted_ GUARDED_BY(feedLock);
  std::string feedBlock_ GUARDED_BY(feedLock);
  std::string feedDiscard_ GUARDED_BY(feedLock);
};

}  // namespace chatmic
