/*
 * Resamples a stream by sliding a table-driven low-pass filter over buffered input. The
 * constructor reduces the two rates to a fraction, builds the filter table and seeds the buffer
 * with silence. process() then appends its input, emits every output frame whose whole filter
 * window has arrived, and discards frames the window has passed. The buffer and the position carry
 * over between calls, so the way a stream is cut into blocks does not change the result.
 */
#include "sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace audioutil {
namespace {

constexpr int kZeroCrossings = 24;
constexpr int kPhases = 512;
constexpr double kKaiserBeta = 8.6;
constexpr double kPassbandFraction = 0.94;  // of the lower Nyquist frequency

// Modified Bessel function of the first kind, order 0, by its series.
double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    // Terms shrink once k exceeds x / 2, so the sum stops when another term no longer matters.
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

}  // namespace

SincResampler::SincResampler(int sourceRate, int targetRate, int channels)
    : channels_(channels), phases_(kPhases) {
  // For 48000 to 44100 Hz the divisor is 300, so step_ is 160 and denominator_ 147: each output
  // lies 160/147 input frames after the last.
  const std::int64_t divisor = std::gcd(std::int64_t{sourceRate}, std::int64_t{targetRate});
  step_ = sourceRate / divisor;
  denominator_ = targetRate / divisor;
  // Cut-off relative to the source's Nyquist frequency; downsampling lowers it.
  const double ratio = static_cast<double>(targetRate) / sourceRate;
  const double cutoff = kPassbandFraction * std::min(1.0, ratio);
  // A lower cut-off stretches the sinc, so it takes more taps to span the same zero crossings:
  // 48000 to 44100 Hz gives a cut-off of about 0.864, hence 28 taps a side and 56 in all.
  halfTaps_ = static_cast<int>(std::ceil(kZeroCrossings / cutoff));
  const int taps = 2 * halfTaps_;
  table_.assign(static_cast<std::size_t>((phases_ + 1) * taps), 0.0f);
  const double windowNorm = besselI0(kKaiserBeta);
  std::vector<double> row(static_cast<std::size_t>(taps));
  // One row more than there are phases, so that the last phase also has an upper neighbour to
  // blend with.
  for (int phase = 0; phase <= phases_; ++phase) {
    const double offset = static_cast<double>(phase) / phases_;
    double sum = 0;
    for (int j = 0; j < taps; ++j) {
      // Distance of tap j's input sample from the output's time, in input samples.
      const double x = (j - halfTaps_ + 1) - offset;
      const double sinc =
          x == 0.0 ? 1.0
                   : std::sin(std::numbers::pi * cutoff * x) / (std::numbers::pi * cutoff * x);
      const double edge = x / (halfTaps_ + 1);
      const double window = std::abs(edge) >= 1.0
                                ? 0.0
                                : besselI0(kKaiserBeta * std::sqrt(1.0 - edge * edge)) / windowNorm;
      row[static_cast<std::size_t>(j)] = sinc * window;
      sum += sinc * window;
    }
    for (int j = 0; j < taps; ++j) {
      table_[static_cast<std::size_t>(phase * taps + j)] =
          static_cast<float>(row[static_cast<std::size_t>(j)] / sum);
    }
  }
  // The first outputs look back into silence before the stream.
  pendingStart_ = -(halfTaps_ - 1);
  // Puts the first window at index 0 of the buffer: with 28 taps a side, 27 silent frames come
  // first and the first output needs 29 input frames.
  pending_.assign(static_cast<std::size_t>((halfTaps_ - 1) * channels_), 0.0f);
  coefficients_.resize(static_cast<std::size_t>(taps));
}

void SincResampler::process(const float* input, std::size_t frameCount,
                            std::vector<float>& output) {
  const auto channels = static_cast<std::size_t>(channels_);
  pending_.insert(pending_.end(), input, input + frameCount * channels);
  const auto taps = static_cast<std::size_t>(2 * halfTaps_);
  const std::int64_t pendingEnd =
      pendingStart_ + static_cast<std::int64_t>(pending_.size() / channels);
  // Output at time position_ + fraction_ needs input up to position_ + halfTaps_.
  while (position_ + halfTaps_ < pendingEnd) {
    // With a fraction of 13/147 the phase is 13 * 512 / 147, about 45.28: row 45 blended 28% of
    // the way to row 46.
    const double phase =
        static_cast<double>(fraction_) * phases_ / static_cast<double>(denominator_);
    const auto row =
        std::min(static_cast<std::size_t>(phase), static_cast<std::size_t>(phases_ - 1));
    const auto blend = static_cast<float>(phase - static_cast<double>(row));
    const float* lower = table_.data() + row * taps;
    const float* upper = lower + taps;
    for (std::size_t j = 0; j < taps; ++j)
      coefficients_[j] = lower[j] + blend * (upper[j] - lower[j]);
    // Turns the absolute index of the window's first frame into an index in pending_, whose start
    // moves as frames are dropped.
    const auto first = static_cast<std::size_t>(position_ - halfTaps_ + 1 - pendingStart_);
    for (std::size_t channel = 0; channel < channels; ++channel) {
      const float* sample = pending_.data() + first * channels + channel;
      float sum = 0.0f;
      for (std::size_t j = 0; j < taps; ++j) sum += coefficients_[j] * sample[j * channels];
      output.push_back(sum);
    }
    fraction_ += step_;
    // Whole frames carry into position_: from 0, a step of 160/147 leads to position 1 and
    // fraction 13.
    position_ += fraction_ / denominator_;
    fraction_ %= denominator_;
  }
  // Drop input no later output can reach.
  const std::int64_t keepFrom = position_ - halfTaps_ + 1;
  if (keepFrom > pendingStart_) {
    const auto dropped = static_cast<std::size_t>(std::min(keepFrom, pendingEnd) - pendingStart_);
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(dropped * channels));
    pendingStart_ += static_cast<std::int64_t>(dropped);
  }
}

}  // namespace audioutil
