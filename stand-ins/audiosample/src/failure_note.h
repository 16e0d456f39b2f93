// Why a sound-server stream stopped: set once by the thread that serves the
// stream, read by the sampler's threads. mutex_ guards the text.
#pragma once

#include <optional>
#include <string>

#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"

namespace audiosample {

class FailureNote {
 public:
  // The first reason stays; later ones are dropped.
  void set(std::string why) {
    const platform::MutexGuard lock(mutex_);
    if (!why_) why_ = std::move(why);
  }
  [[nodiscard]] std::optional<std::string> get() const {
    const platform::MutexGuard lock(mutex_);
    return why_;
  }

 private:
  mutable platform::Mutex mutex_;
  std::optional<std::string> why_ GUARDED_BY(mutex_);
};

}  // namespace audiosample
