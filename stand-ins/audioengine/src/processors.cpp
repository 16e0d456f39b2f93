/*
 * Measures and limits blocks of 16-bit samples in one object and journals two words in the other.
 * The limiter's gain outlives a call, so a loud block still lowers the start of the next one.
 * Levels are taken from samples before the gain touches them.
 */
#include "processors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audioengine/engine_test_hooks.h"
#include "journal.h"

namespace audioengine {
namespace {

// The gain climbs back towards 1 with a time constant of about 50 ms at 44,100 Hz.
constexpr double kReleaseStep = 1.0 / 2205.0;

}  // namespace

ProcessorA::ProcessorA(int kind) : name_(newObjectName("ProcessorA")), kind_(kind) {}
ProcessorA::~ProcessorA() { objectEnded(); }

void ProcessorA::release() {
  journalCall(name_, "release");
  delete this;
}

int ProcessorA::kind() { return journalResult(kind_, name_, "kind"); }

void ProcessorA::process(const std::string& input, std::string& output, std::string& second) {
  journalCall(name_, "process", Bytes{input.size()});
  const std::size_t sampleCount = input.size() / 2;
  std::vector<std::int16_t> samples(sampleCount);
  if (sampleCount > 0) std::memcpy(samples.data(), input.data(), 2 * sampleCount);

  ProcessorLevelReport report{0, 0, 0, static_cast<std::int32_t>(sampleCount)};
  double sumOfSquares = 0;
  {
    const platform::MutexGuard lock(mutex_);
    for (std::int16_t& sample : samples) {
      // Widening before the absolute value matters: -32768 becomes 32768, which 16 bits cannot
      // hold.
      const double magnitude = std::abs(static_cast<double>(sample));
      report.peak = std::max(report.peak, static_cast<std::int32_t>(magnitude));
      sumOfSquares += magnitude * magnitude;
      // The gain recovers first, then instant attack: no sample leaves above the threshold.
      if (gain_ < 1.0) gain_ = std::min(1.0, gain_ + (1.0 - gain_) * kReleaseStep + 1e-9);
      // The tiny constant in the recovery above lets the gain really arrive at 1, where samples
      // pass untouched; the proportional part alone shrinks as it gets closer.
      if (magnitude * gain_ > kLimiterThreshold) {
        // Set before this same sample is scaled, so the peak itself is caught: magnitude 32768
        // gives gain 0.5 and leaves as 16384.
        gain_ = kLimiterThreshold / magnitude;
        ++report.limitedSamples;
      }
      if (gain_ < 1.0) sample = static_cast<std::int16_t>(std::lround(sample * gain_));
    }
  }
  if (sampleCount > 0) {
    report.rms = static_cast<std::int32_t>(
        std::lround(std::sqrt(sumOfSquares / static_cast<double>(sampleCount))));
  }
  output.append(reinterpret_cast<const char*>(samples.data()), 2 * sampleCount);
  // Five input bytes make two samples, and the fifth byte is copied here, so output grows by
  // exactly the input's size.
  output.append(input, 2 * sampleCount, std::string::npos);
  second.append(reinterpret_cast<const char*>(&report), sizeof report);
}

ProcessorB::ProcessorB(int kind) : name_(newObjectName("ProcessorB")), kind_(kind) {}
ProcessorB::~ProcessorB() { objectEnded(); }

void ProcessorB::release() {
  journalCall(name_, "release");
  delete this;
}

int ProcessorB::kind() { return journalResult(kind_, name_, "kind"); }

void ProcessorB::process(std::uintptr_t first, std::uintptr_t second) {
  journalCall(name_, "process", static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(second));
}

}  // namespace audioengine
