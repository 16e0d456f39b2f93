// The feed path: audio the client hands in is converted to 44,100 Hz
// two-channel audio, cut into blocks of 8,192 bytes and processed block by
// block by processor A into the caller's byte string. Runs on the caller's
// thread under feedLock, which guards converter, feedBuffer and feedFill.
//
// feedLock does not cover the capture path: processor A is called from the
// engine's capture thread and from feed callers at the same time, and does
// its own locking. Serialising the two here would make the capture thread
// wait for whole conversions of a feed caller.
#include <algorithm>
#include <cstring>
#include <string>

#include "chatmic/audio_chat_mic.h"

namespace chatmic {

void AudioChatMic::feedAudio(int sampleRate, int channels, int /*unused*/, const std::uint8_t* data,
                             int length, std::string& output) {
  platform::RecursiveLockGuard guard(feedLock);
  if (processorA == nullptr || feedBuffer == nullptr) return;
  // A converter reads one format only: another rate or channel count gets a
  // converter of its own. The held bytes are converted already (44,100 Hz,
  // two channels) and stay, so the new format's audio follows them.
  if (converter != nullptr &&
      (sampleRate != converterSampleRate_ || channels != converterChannels_)) {
    releaseConverter();
  }
  if (converter == nullptr) {
    if (const auto create = reinterpret_cast<CreateAudioConverterFunction>(
            platform::findSymbol(utilLibrary, kCreateAudioConverterExport))) {
      converter = create(sampleRate, kTargetSampleRate, channels, kTargetChannels);
    }
    if (converter == nullptr) return;
    converterSampleRate_ = sampleRate;
    converterChannels_ = channels;
  }
  // Nothing is read from a null or negative-length input.
  if (length < 0 || (data == nullptr && length > 0)) return;
  converted_.clear();
  converter->convert(data, length, converted_);
  appendAndProcessBlocks(converted_, output);
}

// The held bytes and the converted ones form one stream, cut into whole
// blocks as it is appended: first the held partial block is completed, then
// whole blocks are taken straight from the converted bytes, and the rest is
// held. So a chunk of any size neither overflows the buffer nor loses a
// byte, and fewer than one block stays held between calls.
void AudioChatMic::appendAndProcessBlocks(const std::string& converted, std::string& output) {
  const auto* next = reinterpret_cast<const std::uint8_t*>(converted.data());
  std::size_t remaining = converted.size();
  auto held = static_cast<std::size_t>(feedFill);
  if (held > 0) {
    const std::size_t take = std::min(kFeedBlockSize - held, remaining);
    std::memcpy(feedBuffer.get() + held, next, take);
    held += take;
    next += take;
    remaining -= take;
    if (held == kFeedBlockSize) {
      processFeedBlock(feedBuffer.get(), output);
      held = 0;
    }
  }
  for (; remaining >= kFeedBlockSize; remaining -= kFeedBlockSize, next += kFeedBlockSize) {
    processFeedBlock(next, output);
  }
  if (remaining > 0) {
    std::memcpy(feedBuffer.get() + held, next, remaining);
    held += remaining;
  }
  feedFill = static_cast<std::int32_t>(held);
}

void AudioChatMic::processFeedBlock(const std::uint8_t* block, std::string& output) {
  feedBlock_.assign(reinterpret_cast<const char*>(block), kFeedBlockSize);
  feedDiscard_.clear();
  processorA->process(feedBlock_, output, feedDiscard_);
}

void AudioChatMic::resetFeed() {
  platform::RecursiveLockGuard guard(feedLock);
  feedFill = 0;
  releaseConverter();
}

int AudioChatMic::flushFeed(std::string& output) {
  platform::RecursiveLockGuard guard(feedLock);
  const std::int32_t held = feedFill;
  if (held == 0 || processorA == nullptr || feedBuffer == nullptr) return 0;
  // The last part of what was fed, made up to one block with silence.
  std::memset(feedBuffer.get() + held, 0, kFeedBlockSize - static_cast<std::size_t>(held));
  feedFill = 0;
  processFeedBlock(feedBuffer.get(), output);
  return held;
}

void AudioChatMic::releaseConverter() {
  if (converter != nullptr) {
    converter->release();
    converter = nullptr;
  }
}

int AudioChatMic::feedHeldBytes() {
  platform::RecursiveLockGuard guard(feedLock);
  return feedFill;
}

}  // namespace chatmic
