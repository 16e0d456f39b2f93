// The capture path: every block the engine's capture stream delivers is
// silenced or run through the plug-in voice effect, processed by processor A
// and handed to the client's receivers with the block as it came. Runs on
// the engine's capture thread, takes no lock of the object and reads the
// mute and effect switches as they stand (a change applies from the next
// block). Processor A may be in a feed caller's call at the same time; it is
// safe for that (see feed_path.cpp).
#include <algorithm>
#include <cstring>
#include <string>

#include "chatmic/audio_chat_mic.h"

namespace chatmic {
namespace {

// Describes what the engine delivers: 44,100 Hz two-channel 16-bit PCM.
// Nothing in the module reads it; it is there for the receivers.
constexpr audiochatmic::AudioFormat kCapturedFormat{
    1, kTargetChannels, kTargetSampleRate, kOutputByteRate, 4, 16, 0};

std::string bytesOf(const std::uint8_t* data, std::size_t length) {
  if (length == 0) return {};
  return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace

void AudioChatMic::onCapturedData(const std::uint8_t* data, std::int32_t length) {
  // Nothing readable is an empty block.
  const std::size_t size = data != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0u;
  // No exception goes back into the engine: a block that cannot be handled
  // (no memory, a receiver that throws) is dropped.
  try {
    std::string working = bytesOf(data, size);
    if (inputMute.load()) {
      std::fill(working.begin(), working.end(), '\0');
    } else if (usePluginEffect.load() == 1 && voiceEffectEnabled.load() && size > 0) {
      // The effect may write up to twice the input; more is cut off.
      std::string scratch(2 * size, '\0');
      const int produced = voiceEffect.ProcessVoice(
          reinterpret_cast<const std::uint8_t*>(working.data()), static_cast<int>(size),
          reinterpret_cast<std::uint8_t*>(scratch.data()), kVoiceProcessFlagNormal);
      if (produced > 0) {
        scratch.resize(std::min(static_cast<std::size_t>(produced), scratch.size()));
        working.swap(scratch);
      }
    }
    std::string processed;
    std::string second;
    if (processorA != nullptr) processorA->process(working, processed, second);
    const std::string delivered = bytesOf(data, size);
    capturedAudio.emit(&kCapturedFormat, processed, delivered);
  } catch (...) {
  }
}

void AudioChatMic::onCaptureIdle() {}

}  // namespace chatmic
