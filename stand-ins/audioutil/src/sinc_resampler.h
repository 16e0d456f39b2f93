// Our own resampler: a Kaiser-windowed sinc low-pass (24 zero crossings each
// side, cut off just below the lower Nyquist frequency) evaluated from a
// table of 512 phases with linear interpolation between neighbouring phases.
// The position in the input is kept as an exact fraction of the two rates,
// so long streams never drift. Each phase is normalised to unit DC gain.
// One owner, one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "resampler.h"

namespace audioutil {

class SincResampler final : public Resampler {
 public:
  SincResampler(int sourceRate, int targetRate, int channels);
  void process(const float* input, std::size_t frameCount, std::vector<float>& output) override;

  // Input frames that must arrive after a position before it can be output.
  [[nodiscard]] int halfTaps() const { return halfTaps_; }

 private:
  int channels_;
  std::int64_t step_;  // source rate / gcd: input advance per output frame, in 1/denominator_
  std::int64_t denominator_;  // target rate / gcd
  int halfTaps_;
  int phases_;
  std::vector<float> table_;  // (phases_ + 1) rows of 2 * halfTaps_ coefficients

  std::vector<float> pending_;  // input frames from pendingStart_ on, interleaved
  std::int64_t pendingStart_;   // absolute index of pending_'s first frame (negative: silence)
  std::int64_t position_ = 0;   // integer part of the next output's input time
  std::int64_t fraction_ = 0;   // fractional part, in 1/denominator_
  std::vector<float> coefficients_;
};

}  // namespace audioutil
