// The chat microphone engine as the client sees it: microphone capture with
// karaoke, boost, mute and voice effects, device lists and selection, chat
// audio output and separate output handles, and processing of audio the
// client feeds in. Processed captured audio arrives through `capturedAudio`,
// one call per captured block:
//   (format record, processed bytes, bytes as captured).
// The holder ends the object with release().
//
// Receivers of `capturedAudio` run on the audio engine's capture thread, not
// on a thread of the caller's, one block at a time in the order captured; the
// record and the byte strings are valid only during the call (copy what you
// keep). The engine captures nothing further while a receiver runs, so a
// receiver must return quickly and must not block. It must not call release,
// stopMicOutput or startMicOutput: they end, stop or start the very capture
// stream whose thread runs the receiver, and may wait for that thread. A
// receiver that throws loses the block for the receivers after it.
#pragma once

#include <cstdint>
#include <string>

#include "audiochatmic/audio_device_info.h"
#include "audiochatmic/signal.h"

namespace audiochatmic {

// Laid out as the Windows WAVEFORMATEX record.
#pragma pack(push, 1)
struct AudioFormat {
  std::uint16_t formatTag;
  std::uint16_t channels;
  std::uint32_t samplesPerSecond;
  std::uint32_t averageBytesPerSecond;
  std::uint16_t blockAlign;
  std::uint16_t bitsPerSample;
  std::uint16_t extraSize;
};
#pragma pack(pop)
static_assert(sizeof(AudioFormat) == 18);

using CapturedAudioSignal = Signal<const AudioFormat*, const std::string&, const std::string&>;

// A playback stream of its own, from createAudioOutput(). Once ended
// (release(), or the stream gone) every operation returns its default.
class AudioOutputHandle {
 public:
  virtual void release() = 0;
  virtual bool configure(std::uintptr_t format, std::uintptr_t size) = 0;
  virtual void flush() = 0;
  virtual void reset() = 0;
  virtual bool write(std::uintptr_t data, std::uintptr_t length) = 0;
  virtual void setVolume(int volume) = 0;
  virtual int getVolume() = 0;  // 100 without a stream
  virtual bool isPlaying() = 0;
  virtual int bufferedBytes() = 0;
  virtual int bufferCapacity() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual const void* format() = 0;  // an empty record without a stream
  virtual bool isMuted() = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void mute() = 0;
  virtual void unmute() = 0;
  virtual void drain() = 0;
  virtual int latencyMs() = 0;
  virtual int underrunCount() = 0;
  virtual void setChannelGain(int channel, double gain) = 0;
  virtual void setBalance(int balance) = 0;
  virtual void setUserData(std::uintptr_t value) = 0;  // ignored
  virtual int state() = 0;

 protected:
  AudioOutputHandle() = default;
  ~AudioOutputHandle() = default;
};

class IAudioChatMic {
 public:
  CapturedAudioSignal capturedAudio;

  virtual void feedAudio(int sampleRate, int channels, int unused, const std::uint8_t* data,
                         int length, std::string& output) = 0;
  virtual void passToProcessorB(std::uintptr_t first, std::uintptr_t second) = 0;
  virtual void resetFeed() = 0;
  virtual bool getInputDevices(AudioDeviceList* list) = 0;
  virtual void setInputDevice(AudioDeviceId id) = 0;
  virtual void startMicOutput(bool withKalaok) = 0;
  virtual void stopMicOutput(bool withKalaok) = 0;
  virtual void setCaptureOptionM(int value) = 0;
  virtual void setCaptureOptionJ(int value) = 0;
  virtual void setCaptureOptionsI(int first, int second) = 0;
  virtual void setMicrophoneBoostScale(float scale) = 0;
  virtual void setMicrophoneBoostKind(int kind) = 0;
  virtual void setMicVolume(int volume) = 0;
  virtual int getMicVolume() = 0;
  virtual void setAudioOutputVolume(int volume) = 0;
  virtual int getAudioOutputVolume() = 0;
  virtual void release() = 0;
  virtual void setCaptureOptionH(int value) = 0;
  virtual void setInputMute(bool mute) = 0;
  virtual bool isMicOutputStarted() = 0;
  virtual void setCaptureOptionB(int value) = 0;
  virtual void captureActionC() = 0;
  virtual void captureActionD() = 0;
  virtual bool captureQueryE() = 0;
  virtual void captureActionF() = 0;
  virtual void captureActionG() = 0;
  virtual bool getAudioOutputDevices(AudioDeviceList* list) = 0;
  virtual void setAudioOutputDevice(AudioDeviceId id) = 0;
  virtual void openAudioOutput() = 0;
  virtual bool writeAudioOutput(std::uintptr_t data, std::uintptr_t length) = 0;
  virtual void closeAudioOutput() = 0;
  virtual AudioOutputHandle* createAudioOutput() = 0;
  virtual void destroyAudioOutput(AudioOutputHandle** handle) = 0;
  virtual void StartKalaok() = 0;
  virtual void StopKalaok() = 0;
  virtual bool queryAudioOutput(AudioOutputHandle* handle) = 0;
  virtual void setVoiceEffectEnabled(bool enabled) = 0;
  virtual bool setVoiceEffect(int effect) = 0;
  virtual bool setCustomVoiceEffect(int value) = 0;
  virtual void setPluginEffectMode(int mode) = 0;
  // Added after the 40 operations above, whose order stays: the end of a fed
  // stream. The bytes feedAudio holds back (less than one block) are made up
  // to a block with silence and processed into output, as feedAudio's blocks
  // are; the converter stays, so feeding may go on. Returns how many of the
  // block's bytes were fed audio (the rest is the silence), 0 when nothing
  // was held. resetFeed, by contrast, drops the held bytes.
  virtual int flushFeed(std::string& output) = 0;

 protected:
  IAudioChatMic() = default;
  ~IAudioChatMic() = default;
};

}  // namespace audiochatmic
