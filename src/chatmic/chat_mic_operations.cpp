// The operations of IAudioChatMic (but for the feed path, feed_path.cpp), in
// the order of its table: guarded calls into the engine's capture stream,
// its two device sides and the chat output. All run unlocked on the
// caller's thread; a missing engine, side or stream makes them do nothing or
// return their defaults.
#include <cstdint>

#include "chatmic/audio_chat_mic.h"
#include "chatmic/client_log.h"
#include "chatmic/output_handle.h"
#include "diag/debug_trace.h"
#include "diag/module_log.h"

namespace chatmic {
namespace {

// Replaces what list held by a copy of every record the side reported, in
// the side's order. False (list untouched) without a side.
template <class Side>
bool copyDevices(Side* side, AudioDeviceList* list) {
  // True means only that a side existed: the answer of enumDevices is not looked at, so a true
  // result can come with an empty list.
  if (side == nullptr) return false;
  AudioDeviceList reported;
  // The side fills a local list first, so the caller's list is touched only once the enumeration
  // has returned. A null list still runs the enumeration and gives true.
  side->enumDevices(&reported);
  if (list != nullptr) {
    list->clear();
    list->reserve(reported.size());
    for (const AudioDeviceInfo& device : reported) list->push_back(device);
  }
  return true;
}

}  // namespace

void AudioChatMic::passToProcessorB(std::uintptr_t first, std::uintptr_t second) {
  if (processorB != nullptr) processorB->process(first, second);
}

bool AudioChatMic::getInputDevices(AudioDeviceList* list) { return copyDevices(inputSide(), list); }

void AudioChatMic::setInputDevice(AudioDeviceId id) {
  if (AudioInputSide* const input = inputSide()) (void)input->selectDevice(id);
}

// The capture stream is made on the first start and kept through stopMicOutput until shutdown()
// releases it. The options and the full input volume are applied only when it is made: a
// setMicVolume(40) before the first start is overwritten with 100, one made after it survives a
// stop and restart. If creation fails the field stays null and the next start tries again.
void AudioChatMic::startMicOutput(bool withKalaok) {
  if (m_pAudioEngine == nullptr) {
    diag::ModuleLogger::error(L"AudioChatMic::startMicOutput pAudioEngine=0x%p", nullptr);
    return;
  }
  if (audioCapture == nullptr) {
    audioCapture = m_pAudioEngine->createCapture();
    if (audioCapture != nullptr) {
      audioCapture->setOptionA(1);
      audioCapture->setOptionM(1);
      audioCapture->setOptionH(1);
      // Set before start(), so that the first captured block already has its receiver. The stream
      // holds a plain pointer to this object, which is why shutdown() stops and releases it before
      // the object is deleted.
      audioCapture->setDataListener(this);
      if (AudioInputSide* const input = inputSide()) input->setVolume(kFullVolume);
      audioCapture->setOptionK(0);
      audioCapture->setOptionL(0);
    } else {
      diag::ModuleLogger::error(L"AudioChatMic::startMicOutput audioCapture=0x%p", nullptr);
    }
  }
  if (audioCapture != nullptr) {
    if (withKalaok) audioCapture->startKalaok(0);
    audioCapture->start();
  }
}

// The stream is only stopped, not released, so its options and listener are still in place for the
// next startMicOutput. A stream that is not running is left alone, its kalaok mode included.
void AudioChatMic::stopMicOutput(bool withKalaok) {
  if (audioCapture == nullptr || !audioCapture->isStarted()) return;
  if (withKalaok) audioCapture->stopKalaok(0);
  audioCapture->stop();
}

// Like the other capture setters, this reaches only an existing stream. A value given before the
// first startMicOutput is dropped, not remembered, and the new stream gets 1 for this option.
void AudioChatMic::setCaptureOptionM(int value) {
  if (audioCapture != nullptr) audioCapture->setOptionM(value);
}

void AudioChatMic::setCaptureOptionJ(int value) {
  if (audioCapture != nullptr) audioCapture->setOptionJ(value);
}

void AudioChatMic::setCaptureOptionsI(int first, int second) {
  if (audioCapture != nullptr) audioCapture->setOptionsI(first, second);
}

void AudioChatMic::setMicrophoneBoostScale(float scale) {
  if (audioCapture == nullptr) return;
  // The line's "%d" for the double is kept as it stands; the module's
  // formatter prints the value it is given ("1.500000").
  clientLogInfo(L"AudioChatMic::setMicrophoneBoostScale scale = %d ", static_cast<double>(scale));
  audioCapture->setBoostScale(scale);
}

void AudioChatMic::setMicrophoneBoostKind(int kind) {
  if (audioCapture == nullptr) return;
  clientLogInfo(L"AudioChatMic::setMicrophoneBoostKind kind = %d ", kind);
  audioCapture->setBoostKind(kind);
}

void AudioChatMic::setMicVolume(int volume) {
  if (AudioInputSide* const input = inputSide()) input->setVolume(volume);
}

int AudioChatMic::getMicVolume() {
  AudioInputSide* const input = inputSide();
  if (input == nullptr) {
    // "=0xp" (no conversion, the argument unused) is kept as it stands.
    clientLogInfo(L"AudioChatMic::getMicVolume m_pAudioEngine=0xp",
                  static_cast<const void*>(m_pAudioEngine));
    // A caller cannot tell this 0 from a side that reports volume 0.
    return 0;
  }
  const int volume = input->getVolume();
  clientLogInfo(L"AudioChatMic::getMicVolume value = %d", volume);
  return volume;
}

// Acts on the chat output alone; streams behind createAudioOutput handles have their own volume.
// Nothing is remembered here, so closing and reopening the chat output brings it back to 100.
void AudioChatMic::setAudioOutputVolume(int volume) {
  if (m_pAudioOutput == nullptr) {
    // "=0xp" (no conversion, the argument unused) is kept as it stands.
    clientLogError(L"AudioChatMic::setAudioOutputVolume m_pAudioOutput=0xp", 0);
    return;
  }
  m_pAudioOutput->setVolume(volume);
}

int AudioChatMic::getAudioOutputVolume() {
  if (m_pAudioOutput == nullptr) {
    // "=0xp" (no conversion, the argument unused) is kept as it stands.
    clientLogError(L"AudioChatMic::getAudioOutputVolume m_pAudioOutput=0xp", 0);
    return 0;
  }
  const int volume = m_pAudioOutput->getVolume();
  clientLogInfo(L"AudioChatMic::getAudioOutputVolume value = %d", volume);
  return volume;
}

void AudioChatMic::release() {
  // The destructor is defaulted and releases nothing in the engine, so shutdown() has to come
  // first. The object must have come from new, and no member may be used after the delete.
  shutdown();
  delete this;
}

void AudioChatMic::setCaptureOptionH(int value) {
  if (audioCapture != nullptr) audioCapture->setOptionH(value);
}

void AudioChatMic::setInputMute(bool mute) {
  clientLogInfo(L"AudioChatMic::setInputMute bEnableMute=%d", mute ? 1 : 0);
  // Kept in the object, not in the stream, so it can be set before any stream exists.
  // onCapturedData zeroes the working copy that goes to processor A; the block handed on as it
  // came is not silenced.
  inputMute.store(mute);
}

bool AudioChatMic::isMicOutputStarted() {
  return audioCapture != nullptr && audioCapture->isStarted();
}

void AudioChatMic::setCaptureOptionB(int value) {
  if (audioCapture != nullptr) audioCapture->setOptionB(value);
}

void AudioChatMic::captureActionC() {
  if (audioCapture != nullptr) audioCapture->actionC();
}

void AudioChatMic::captureActionD() {
  if (audioCapture != nullptr) audioCapture->actionD();
}

bool AudioChatMic::captureQueryE() { return audioCapture != nullptr && audioCapture->queryE(); }

void AudioChatMic::captureActionF() {
  if (audioCapture != nullptr) audioCapture->actionF();
}

void AudioChatMic::captureActionG() {
  if (audioCapture != nullptr) audioCapture->actionG();
}

bool AudioChatMic::getAudioOutputDevices(AudioDeviceList* list) {
  return copyDevices(outputSide(), list);
}

void AudioChatMic::setAudioOutputDevice(AudioDeviceId id) {
  if (AudioOutputSide* const output = outputSide()) (void)output->selectDevice(id);
}

// The caller takes over the stream and must end it through the output side's destroyOutput, as
// closeAudioOutput and destroyAudioOutput do.
AudioOutputStream* AudioChatMic::createStartedOutput() {
  AudioOutputSide* const output = outputSide();
  if (output == nullptr) return nullptr;
  AudioOutputStream* const stream = output->createOutput(1, 1, kOutputByteRate);
  if (stream != nullptr) {
    stream->start();
    stream->setVolume(kFullVolume);
  }
  return stream;
}

void AudioChatMic::openAudioOutput() {
  // A second open keeps the running stream; after a failed one the field is still null, so the
  // next call tries again.
  if (m_pAudioOutput == nullptr) m_pAudioOutput = createStartedOutput();
}

bool AudioChatMic::writeAudioOutput(std::uintptr_t data, std::uintptr_t length) {
  return m_pAudioOutput != nullptr && m_pAudioOutput->write(data, length);
}

void AudioChatMic::closeAudioOutput() {
  if (m_pAudioOutput == nullptr) return;
  // Forgotten also when the side has gone: the stream was the engine's.
  if (AudioOutputSide* const output = outputSide()) output->destroyOutput(m_pAudioOutput);
  m_pAudioOutput = nullptr;
}

// Every call makes a separate stream, which this object does not record. The holder has to give
// the handle back to destroyAudioOutput before release(), since the output side that ends the
// stream is reached through the engine.
audiochatmic::AudioOutputHandle* AudioChatMic::createAudioOutput() {
  AudioOutputStream* const stream = createStartedOutput();
  if (stream == nullptr) return nullptr;
  return new OutputHandle(stream);
}

void AudioChatMic::destroyAudioOutput(audiochatmic::AudioOutputHandle** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  // Valid only for handles made by createAudioOutput: a bare engine stream has the same interface
  // type but is no OutputHandle.
  auto* const owned = static_cast<OutputHandle*>(*handle);
  if (AudioOutputStream* const stream = owned->takeStream()) {
    if (AudioOutputSide* const output = outputSide()) output->destroyOutput(stream);
  }
  delete owned;
  *handle = nullptr;
}

void AudioChatMic::StartKalaok() {
  if (audioCapture == nullptr) return;
  clientLogInfo(L"AudioChatMic::StartKalaok");
  audioCapture->startKalaok(0);
}

void AudioChatMic::StopKalaok() {
  if (audioCapture == nullptr) return;
  clientLogInfo(L"AudioChatMic::StopKalaok");
  audioCapture->stopKalaok(0);
}

bool AudioChatMic::queryAudioOutput(audiochatmic::AudioOutputHandle* handle) {
  return handle != nullptr && handle->isPlaying();
}

// Mode 0 selects the capture stream's own effect, any other mode the plug-in. Enabling in mode 0
// gives the stream true and the adapter false; in mode 1 the stream gets false and the adapter is
// loaded and given true.
void AudioChatMic::setVoiceEffectEnabled(bool enabled) {
  voiceEffectEnabled.store(enabled);
  // The switch the mode does not choose always gets the inverted flag.
  if (usePluginEffect.load() == 0) {
    diag::debugTrace(L" pkr-Audio: 设置VQ变音。Enable =%d", enabled ? 1 : 0);
    if (audioCapture != nullptr) audioCapture->enableVoiceChange(enabled);
    voiceEffect.SetEnabled(!enabled);
  } else {
    if (audioCapture != nullptr) audioCapture->enableVoiceChange(!enabled);
    diag::debugTrace(L" pkr-Audio: 设置ZEPA变音。Enable =%d", enabled ? 1 : 0);
    // Loading comes before enabling and is skipped when switching off, so turning the effect off
    // does not bring the plug-in in.
    if (enabled) voiceEffect.load();
    voiceEffect.SetEnabled(enabled);
  }
}

// In mode 0 the result is true even without a stream, and the effect is then not kept for a later
// one.
bool AudioChatMic::setVoiceEffect(int effect) {
  if (usePluginEffect.load() != 0) return voiceEffect.SetEffect(effect);
  if (audioCapture != nullptr) audioCapture->setVoiceChangeEffect(effect);
  return true;
}

// The plug-in gets the value undivided, so 15 stays 15 there, while the stream gets tenths after
// its custom effect is switched on.
bool AudioChatMic::setCustomVoiceEffect(int value) {
  if (usePluginEffect.load() != 0) return voiceEffect.SetCustomEffect(value);
  if (audioCapture != nullptr) {
    audioCapture->enableCustomVoiceChange(1);
    // Tenths: 15 gives 1.5.
    audioCapture->setCustomVoiceChange(
        static_cast<float>(static_cast<double>(static_cast<std::uint32_t>(value)) / 10.0));
  }
  return true;
}

// Only stores the mode: the stream and the adapter keep their switches until setVoiceEffectEnabled
// is called again. The capture path runs the plug-in only when the mode is exactly 1 and the
// effect is enabled.
void AudioChatMic::setPluginEffectMode(int mode) { usePluginEffect.store(mode); }

}  // namespace chatmic
