// The engine's two processing objects.
//
// ProcessorA: a level meter and a peak limiter for 16-bit PCM. Safe to call
// from several threads at once (the capture thread and feed callers): one
// mutex of its own covers each whole call, so blocks never interleave and the
// limiter's gain state moves block by block. The two callers share that
// state, as they share one limiter.
// ProcessorB: takes its two words and passes them on unchanged (journalled).
// Both are owned by their creator and ended by release().
#pragma once

#include <string>

#include "chatmic/audio_engine.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"

namespace audioengine {

inline constexpr double kLimiterThreshold = 16384.0;  // -6 dBFS

class ProcessorA final : public chatmic::AudioProcessorA {
 public:
  explicit ProcessorA(int kind);
  ~ProcessorA();
  ProcessorA(const ProcessorA&) = delete;
  ProcessorA& operator=(const ProcessorA&) = delete;

  const std::string& name() const { return name_; }

  void release() override;
  int kind() override;
  // Appends the limited input to output and one ProcessorLevelReport (the
  // input's levels) to second. Trailing bytes short of a sample pass as they are.
  void process(const std::string& input, std::string& output, std::string& second) override;

 private:
  const std::string name_;
  const int kind_;
  platform::Mutex mutex_;
  double gain_ GUARDED_BY(mutex_) = 1.0;  // the limiter's current gain
};

class ProcessorB final : public chatmic::AudioProcessorB {
 public:
  explicit ProcessorB(int kind);
  ~ProcessorB();
  ProcessorB(const ProcessorB&) = delete;
  ProcessorB& operator=(const ProcessorB&) = delete;

  const std::string& name() const { return name_; }

  void release() override;
  int kind() override;
  void process(std::uintptr_t first, std::uintptr_t second) override;

 private:
  const std::string name_;
  const int kind_;
};

}  // namespace audioengine
