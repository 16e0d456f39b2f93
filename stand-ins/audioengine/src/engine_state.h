// What an engine shares with the streams it made: the input volume and the
// list of streams whose threads must end when the engine is released, so no
// engine thread outlives the engine (and the library can then be unloaded).
// Owned jointly (shared_ptr) by the engine and its streams; any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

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

class EngineState {
 public:
  explicit EngineState(std::string engineName) : name(std::move(engineName)) {}

  const std::string name;
  std::atomic<int> inputVolume{kDefaultInputVolume};  // 0 to 100, gain of captured audio

  // False once the engine is released: the stream must not start a thread.
  bool attach(Haltable* stream) {
    const std::lock_guard lock(mutex_);
    if (released_) return false;
    streams_.push_back(stream);
    return true;
  }
  void detach(Haltable* stream) {
    const std::lock_guard lock(mutex_);
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
  }
  // Runs under the lock, so a stream being destroyed meanwhile waits in detach().
  void haltAll() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    for (Haltable* stream : streams_) stream->halt();
    streams_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Haltable*> streams_;  // guarded by mutex_
  bool released_ = false;           // guarded by mutex_
};

}  // namespace audioengine
