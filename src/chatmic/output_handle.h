// The playback handle that createAudioOutput gives out: it holds one engine
// output stream and passes each of its 25 operations to the stream's
// operation in the same place. Owned by the caller of createAudioOutput and
// ended by destroyAudioOutput; used on the caller's threads, which must not
// overlap on one handle.
#pragma once

#include <cstdint>

#include "chatmic/audio_engine.h"

namespace chatmic {

class OutputHandle final : public audiochatmic::AudioOutputHandle {
 public:
  explicit OutputHandle(AudioOutputStream* stream) : stream_(stream) {}
  ~OutputHandle() = default;
  OutputHandle(const OutputHandle&) = delete;
  OutputHandle& operator=(const OutputHandle&) = delete;

  // Hands the stream over (null if released) and forgets it.
  [[nodiscard]] AudioOutputStream* takeStream();

  // Passes release() on to the stream, then forgets it.
  void release() override;
  bool configure(std::uintptr_t format, std::uintptr_t size) override;
  void flush() override;
  void reset() override;
  bool write(std::uintptr_t data, std::uintptr_t length) override;
  void setVolume(int volume) override;
  int getVolume() override;
  bool isPlaying() override;
  int bufferedBytes() override;
  int bufferCapacity() override;
  void pause() override;
  void resume() override;
  const void* format() override;
  bool isMuted() override;
  void start() override;
  void stop() override;
  void mute() override;
  void unmute() override;
  void drain() override;
  int latencyMs() override;
  int underrunCount() override;
  void setChannelGain(int channel, double gain) override;
  void setBalance(int balance) override;
  void setUserData(std::uintptr_t value) override;  // does nothing, stream or not
  int state() override;

 private:
  AudioOutputStream* stream_;
};

}  // namespace chatmic
