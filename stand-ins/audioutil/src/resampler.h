// Sample-rate conversion of interleaved float audio, as a stream: each call
// takes the next input and appends what can be produced so far; a few
// milliseconds stay inside as the filter's look-ahead. The implementation is
// chosen per platform: libsamplerate where the system has it
// (resampler_posix.cpp), our own windowed-sinc filter otherwise
// (resampler_win32.cpp). One owner, one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace audioutil {

class Resampler {
 public:
  virtual ~Resampler() = default;
  // frameCount frames of `channels` interleaved samples in -1..1.
  virtual void process(const float* input, std::size_t frameCount, std::vector<float>& output) = 0;
};

// Null when the rates or the channel count cannot be served.
std::unique_ptr<Resampler> createResampler(int sourceRate, int targetRate, int channels);

}  // namespace audioutil
