// What an engine shares with the streams it made: the input volume, the
// selected devices, the sound server backend (if any) and the list of
// streams whose threads must end when the engine is released, so no engine
// thread outlives the engine (and the library can then be unloaded).
// Owned jointly (shared_ptr) by the engine and its streams; any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "chatmic/audio_engine.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"
#include "server_backend.h"

namespace audioengine {

inline constexpr int kDefaultInputVolume = 50;

// A stream with a thread that the engine can end.
class Haltable {
 public:
  // Ends the stream's thread for good; later starts do nothing.
  virtual void halt() = 0;

 protected:
  Haltable() = default;
  ~Haltable() = default;
};

// A side's selected device; any thread.
class SelectedDevice {
 public:
  // Stores id and hands back the device selected before.
  chatmic::AudioDeviceId exchange(const chatmic::AudioDeviceId& id) {
    const platform::MutexGuard lock(mutex_);
    const chatmic::AudioDeviceId previous = selected_;
    selected_ = id;
    return previous;
  }
  chatmic::AudioDeviceId current() {
    const platform::MutexGuard lock(mutex_);
    return selected_;
  }

 private:
  platform::Mutex mutex_;
  chatmic::AudioDeviceId selected_ GUARDED_BY(mutex_){};
};

class EngineState {
 public:
  explicit EngineState(std::string engineName) : name(std::move(engineName)) {}

  const std::string name;
  std::atomic<int> inputVolume{kDefaultInputVolume};  // 0 to 100, gain of captured audio
  SelectedDevice selected[2];                         // by ServerBackend::sideIndex
  // Set by the engine's constructor, read-only once the engine is handed out.
  ServerBackend server;

  // The sound server device a new stream of `side` uses ("": its default).
  std::string serverDevice(int side) {
    return chosenServerDevice(server, side, selected[ServerBackend::sideIndex(side)].current());
  }

  // False once the engine is released: the stream must not start a thread.
  bool attach(Haltable* stream) {
    const platform::MutexGuard lock(mutex_);
    if (released_) return false;
    streams_.push_back(stream);
    return true;
  }
  void detach(Haltable* stream) {
    const platform::MutexGuard lock(mutex_);
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
  }
  // Runs under the lock, so a stream being destroyed meanwhile waits in detach().
  void haltAll() {
    const platform::MutexGuard lock(mutex_);
    released_ = true;
    for (Haltable* stream : streams_) stream->halt();
    streams_.clear();
  }

 private:
  platform::Mutex mutex_;
  std::vector<Haltable*> streams_ GUARDED_BY(mutex_);
  bool released_ GUARDED_BY(mutex_) = false;
};

}  // namespace audioengine
