// What the chat microphone engine calls in the outside audio libraries: the
// audio engine ("AudioEngine.dll", export "GetAudioEngine") and the audio
// utility ("AudioUtil.dll", export "CreateAudioConverter"). Every object is
// used through its virtual operations, declared here in their table order;
// the libraries implement them.
#pragma once

#include <cstdint>
#include <string>

#include "audiochatmic/audio_chat_mic.h"
#include "audiochatmic/audio_device_info.h"

namespace chatmic {

using audiochatmic::AudioDeviceId;
using audiochatmic::AudioDeviceInfo;
using audiochatmic::AudioDeviceList;

// The objects below are ended through their own release(), never deleted.
#define CHATMIC_ENGINE_OBJECT(Name) \
 protected:                         \
  Name() = default;                 \
  ~Name() = default;                \
                                    \
 public:                            \
  Name(const Name&) = delete;       \
  Name& operator=(const Name&) = delete;

// Called by the capture stream with each captured block, on an engine thread.
class CaptureDataListener {
 public:
  virtual void onCapturedData(const std::uint8_t* data, std::int32_t length) = 0;
  virtual void onCaptureIdle() = 0;
  CHATMIC_ENGINE_OBJECT(CaptureDataListener)
};

class InputDeviceListener {
 public:
  virtual void onInputLevel(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c,
                            std::uintptr_t d) = 0;
  virtual void onInputStarted() = 0;
  virtual void onInputStopped() = 0;
  virtual void onInputError(std::uintptr_t code) = 0;
  virtual void OnAudioDeviceAdded(const AudioDeviceList* first, const AudioDeviceList* second) = 0;
  virtual void OnAudioDeviceRemoved(const AudioDeviceList* first,
                                    const AudioDeviceList* second) = 0;
  CHATMIC_ENGINE_OBJECT(InputDeviceListener)
};

class OutputDeviceListener {
 public:
  virtual void OnAudioOutputDeviceChange(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c,
                                         std::uintptr_t d) = 0;
  CHATMIC_ENGINE_OBJECT(OutputDeviceListener)
};

// A chat or playback output. Its table of 25 operations is the one the
// client's output handles carry, so both are the same interface.
using AudioOutputStream = audiochatmic::AudioOutputHandle;

class AudioCaptureStream {
 public:
  virtual void release() = 0;
  virtual void setOptionA(int value) = 0;
  virtual void setOptionB(int value) = 0;
  virtual void actionC() = 0;
  virtual void actionD() = 0;
  virtual bool queryE() = 0;
  virtual void actionF() = 0;
  virtual void actionG() = 0;
  virtual void setOptionH(int value) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isStarted() = 0;
  virtual void setDataListener(CaptureDataListener* listener) = 0;
  virtual void startKalaok(int mode) = 0;
  virtual void stopKalaok(int mode) = 0;
  virtual void setOptionsI(int first, int second) = 0;
  virtual void setBoostScale(float scale) = 0;
  virtual void setBoostKind(int kind) = 0;
  virtual void setOptionJ(int value) = 0;
  virtual void enableVoiceChange(bool enable) = 0;
  virtual void setVoiceChangeEffect(int effect) = 0;
  virtual void enableCustomVoiceChange(int enable) = 0;
  virtual void setCustomVoiceChange(float value) = 0;
  virtual void setOptionK(int value) = 0;
  virtual void setOptionL(int value) = 0;
  virtual void setOptionM(int value) = 0;
  CHATMIC_ENGINE_OBJECT(AudioCaptureStream)
};

class AudioOutputSide {
 public:
  virtual AudioOutputStream* createOutput(int first, int second, int byteRate) = 0;
  virtual void destroyOutput(AudioOutputStream* stream) = 0;
  virtual AudioDeviceId selectDevice(AudioDeviceId id) = 0;
  virtual bool enumDevices(AudioDeviceList* list) = 0;
  virtual void prepare() = 0;
  virtual void setListener(OutputDeviceListener* listener) = 0;
  CHATMIC_ENGINE_OBJECT(AudioOutputSide)
};

class AudioInputSide {
 public:
  virtual AudioDeviceId selectDevice(AudioDeviceId id) = 0;
  virtual void setVolume(int volume) = 0;
  virtual int getVolume() = 0;
  virtual void setListener(InputDeviceListener* listener) = 0;
  virtual bool enumDevices(AudioDeviceList* list) = 0;
  virtual void prepare() = 0;
  CHATMIC_ENGINE_OBJECT(AudioInputSide)
};

// Processes captured or fed blocks: reads input, fills both outputs.
class AudioProcessorA {
 public:
  virtual void release() = 0;
  virtual int kind() = 0;
  virtual void process(const std::string& input, std::string& output, std::string& second) = 0;
  CHATMIC_ENGINE_OBJECT(AudioProcessorA)
};

class AudioProcessorB {
 public:
  virtual void release() = 0;
  virtual int kind() = 0;
  virtual void process(std::uintptr_t first, std::uintptr_t second) = 0;
  CHATMIC_ENGINE_OBJECT(AudioProcessorB)
};

class AudioEngine {
 public:
  virtual void release() = 0;
  virtual AudioOutputSide* outputSide() = 0;
  virtual AudioInputSide* inputSide() = 0;
  virtual AudioCaptureStream* createCapture() = 0;
  virtual AudioProcessorA* createProcessorA(int kind) = 0;
  virtual AudioProcessorB* createProcessorB(int kind) = 0;
  CHATMIC_ENGINE_OBJECT(AudioEngine)
};

// Converts fed audio to 44,100 Hz two-channel audio.
class AudioConverter {
 public:
  virtual void release() = 0;
  virtual void convert(const std::uint8_t* data, int length, std::string& output) = 0;
  CHATMIC_ENGINE_OBJECT(AudioConverter)
};

#undef CHATMIC_ENGINE_OBJECT

// The libraries' exports: plain functions, the caller removing the arguments.
using GetAudioEngineFunction = AudioEngine* (*)();
using CreateAudioConverterFunction = AudioConverter* (*)(int sourceRate, int targetRate,
                                                         int sourceChannels, int targetChannels);

inline constexpr char kGetAudioEngineExport[] = "GetAudioEngine";
inline constexpr char kCreateAudioConverterExport[] = "CreateAudioConverter";

}  // namespace chatmic
