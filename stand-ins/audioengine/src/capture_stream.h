// The capture stream: once started, its own thread delivers a 10 ms block of
// 44,100 Hz two-channel 16-bit audio to the data listener every 10 ms, from
// the tone or WAV source by the clock, or from a sound server's source as
// the server delivers it. Owned by whoever created it (ended by release()).
// Entered by the caller's threads and by its delivery thread; mutex_ guards
// the thread's life, everything the delivery thread reads is atomic. The
// listener may call stop(), start() and the setters; it must not call
// release().
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>

#include "audio_source.h"
#include "engine_state.h"
#include "chatmic/audio_engine.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"
#include "sound_server.h"

namespace audioengine {

class CaptureStream final : public chatmic::AudioCaptureStream, private Haltable {
 public:
  CaptureStream(std::shared_ptr<EngineState> engine, std::unique_ptr<AudioSource> source);
  ~CaptureStream();
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  const std::string& name() const { return name_; }

  void release() override;
  void setOptionA(int value) override;
  void setOptionB(int value) override;
  void actionC() override;
  void actionD() override;
  bool queryE() override;
  void actionF() override;
  void actionG() override;
  void setOptionH(int value) override;
  void start() override;
  void stop() override;
  bool isStarted() override;
  void setDataListener(chatmic::CaptureDataListener* listener) override;
  void startKalaok(int mode) override;
  void stopKalaok(int mode) override;
  void setOptionsI(int first, int second) override;
  void setBoostScale(float scale) override;
  void setBoostKind(int kind) override;
  void setOptionJ(int value) override;
  void enableVoiceChange(bool enable) override;
  void setVoiceChangeEffect(int effect) override;
  void enableCustomVoiceChange(int enable) override;
  void setCustomVoiceChange(float value) override;
  void setOptionK(int value) override;
  void setOptionL(int value) override;
  void setOptionM(int value) override;

 private:
  void halt() override;
  // Asks the thread to end and joins it, unless called on the thread itself.
  // Lets go of the caller's lock around the join, through its holder, which
  // the analysis cannot tie to mutex_: its body is not checked.
  void endThread(platform::MutexLock& lock) REQUIRES(mutex_) NO_THREAD_SAFETY_ANALYSIS;
  void deliver();
  // Applies the gain and hands one block to the listener; on the delivery thread.
  void deliverBlock(std::int16_t* block, std::size_t samples);

  const std::string name_;
  const std::shared_ptr<EngineState> engine_;
  const bool attached_;
  std::unique_ptr<AudioSource> source_;  // entered only by the delivery thread
  // Guarded by mutex_; made by start() before the thread and ended once the
  // thread is done with it; entered by the delivery thread while it runs.
  std::unique_ptr<ServerRecording> recording_;

  platform::Mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_ GUARDED_BY(mutex_);
  bool stopWanted_ GUARDED_BY(mutex_) = false;
  bool halted_ GUARDED_BY(mutex_) = false;

  std::atomic<bool> started_{false};
  std::atomic<chatmic::CaptureDataListener*> listener_{nullptr};
  std::atomic<float> boostScale_{1.0f};

  // Recorded only: the engine's effects are not applied to the audio.
  std::atomic<bool> karaoke_{false};
  std::atomic<bool> voiceChange_{false};
  std::atomic<int> voiceChangeEffect_{0};
  std::atomic<int> customVoiceChange_{0};
  std::atomic<float> customVoiceValue_{1.0f};
};

}  // namespace audioengine
