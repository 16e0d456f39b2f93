// An audio output stream: written audio is queued and played out at real
// time by the stream's own thread into its sink: nothing, or a WAV file per
// stream when AUDIOENGINE_SINK is "wav:<folder>" (10 ms every 10 ms), or a
// sound server's sink (every 10 ms, as much as the server asks for).
// Owned by its creator; ended by release() or the output side's
// destroyOutput(). Entered by the caller's threads and by the play thread;
// mutex_ guards the queue, the settings and the thread's life.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "audiochatmic/audio_chat_mic.h"
#include "engine_state.h"
#include "chatmic/audio_engine.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"
#include "sound_server.h"
#include "wav_file.h"

namespace audioengine {

inline constexpr int kOutputByteRate = 176400;  // 44,100 Hz, two channels, 16 bits
inline constexpr std::size_t kOutputQueueBytes = 2 * kOutputByteRate;  // two seconds

class OutputStream final : public chatmic::AudioOutputStream, private Haltable {
 public:
  enum State : int { kStopped = 0, kPlaying = 1, kPaused = 2 };

  explicit OutputStream(std::shared_ptr<EngineState> engine);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  const std::string& name() const { return name_; }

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
  void setUserData(std::uintptr_t value) override;
  int state() override;

 private:
  void halt() override;
  // Lets go of the caller's lock around the join, through its holder, which
  // the analysis cannot tie to mutex_: its body is not checked.
  void endThread(platform::MutexLock& lock) REQUIRES(mutex_) NO_THREAD_SAFETY_ANALYSIS;
  void play();
  // Takes up to maxBytes from the queue, applies volume, mute, gains and balance.
  std::size_t takeBlock(std::int16_t* block, std::size_t maxBytes) REQUIRES(mutex_);

  const std::string name_;
  const std::shared_ptr<EngineState> engine_;
  const bool attached_;
  const audiochatmic::AudioFormat format_;

  platform::Mutex mutex_;
  std::condition_variable wake_;  // the play thread's sleep, and drain()
  std::thread thread_ GUARDED_BY(mutex_);
  bool stopWanted_ GUARDED_BY(mutex_) = false;
  bool halted_ GUARDED_BY(mutex_) = false;
  State state_ GUARDED_BY(mutex_) = kStopped;
  std::string queue_ GUARDED_BY(mutex_);  // bytes from queueStart_ on are waiting
  std::size_t queueStart_ GUARDED_BY(mutex_) = 0;
  int volume_ GUARDED_BY(mutex_) = 100;
  bool muted_ GUARDED_BY(mutex_) = false;
  double channelGain_[2] GUARDED_BY(mutex_) = {1, 1};
  int balance_ GUARDED_BY(mutex_) = 0;  // -100 left only, 100 right only
  int underruns_ GUARDED_BY(mutex_) = 0;
  bool hadAudio_ GUARDED_BY(mutex_) = false;  // underruns count after the first write
  WavWriter sink_;  // written by the play thread, opened/closed under mutex_
  // Made by start() before the thread, ended after it is joined (both under
  // mutex_); entered by the play thread while it runs.
  std::unique_ptr<ServerPlayback> playback_;
};

}  // namespace audioengine
