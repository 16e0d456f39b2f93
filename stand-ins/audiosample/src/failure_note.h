// Why a sound-server stream stopped: set once by the thread that serves the
// stream, read by the sampler's threads. mutex_ guards the text.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace audiosample {

class FailureNote {
 public:
  // The first reason stays; later ones are dropped.
  void set(std::string why) {
    std::lock_guard lock(mutex_);
    if (!why_) why_ = std::move(why);
  }
  [[nodiscard]] std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return why_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> why_;  // guarded by mutex_
};

}  // namespace audiosample
