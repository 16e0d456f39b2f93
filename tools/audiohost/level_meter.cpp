/*
 * Keeps a running peak, sum of squares and clip count over 16-bit samples and turns them into dBFS
 * only when a reading is asked for. Blocks can thus be added in any sizes, and reading() leaves
 * the totals as they are. The text functions format a reading for the meter.
 */
#include "level_meter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace audiohost {
namespace {

constexpr double kFullScale = 32768.0;

double toDbfs(double linear) {
  // The logarithm of zero is no usable level, so silence becomes minus infinity, which formatDbfs
  // tests for.
  if (linear <= 0) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(linear / kFullScale);
}

}  // namespace

void LevelAccumulator::add(std::span<const std::int16_t> samples) {
  for (const std::int16_t sample : samples) {
    // Widened to int first, since the magnitude of -32768 does not fit in 16 bits.
    const auto magnitude = static_cast<std::uint32_t>(std::abs(static_cast<int>(sample)));
    if (magnitude > peak_) peak_ = magnitude;
    if (sample == 32767 || sample == -32768) ++clipped_;
    const double value = sample;
    sumOfSquares_ += value * value;
  }
  samples_ += samples.size();
}

void LevelAccumulator::reset() { *this = LevelAccumulator(); }

LevelReading LevelAccumulator::reading() const {
  LevelReading reading;
  reading.samples = samples_;
  reading.clippedSamples = clipped_;
  reading.peakDbfs = toDbfs(peak_);
  // Without samples the mean would be 0 / 0, a NaN; this reads as silence instead.
  reading.rmsDbfs =
      samples_ == 0 ? toDbfs(0) : toDbfs(std::sqrt(sumOfSquares_ / static_cast<double>(samples_)));
  return reading;
}

LevelReading measureLevels(std::span<const std::int16_t> samples) {
  LevelAccumulator accumulator;
  accumulator.add(samples);
  return accumulator.reading();
}

std::string formatDbfs(double dbfs) {
  char text[16];
  if (std::isinf(dbfs)) return "-inf";
  // A full-scale sample is a hair below 0 dBFS; it shows as 0.0, not -0.0.
  std::snprintf(text, sizeof text, "%.1f", dbfs > -0.05 ? 0.0 : dbfs);
  return text;
}

std::string formatMeterLine(const LevelReading& reading, double elapsedSeconds,
                            std::uint64_t relaunches, std::uint64_t gaps) {
  // Cut to whole tenths, not rounded: 75.48 s gives 754, shown as 01:15.4. Minutes are not wrapped
  // into hours, so 3600 s shows as 60:00.0.
  const auto tenths = static_cast<long long>(elapsedSeconds * 10.0);
  char text[160];
  std::snprintf(text, sizeof text,
                "%02lld:%02lld.%lld  peak %5s dBFS  rms %5s dBFS  %s  relaunches %llu  gaps %llu",
                tenths / 600, tenths / 10 % 60, tenths % 10, formatDbfs(reading.peakDbfs).c_str(),
                formatDbfs(reading.rmsDbfs).c_str(), reading.clippedSamples > 0 ? "CLIP" : "    ",
                static_cast<unsigned long long>(relaunches), static_cast<unsigned long long>(gaps));
  return text;
}

}  // namespace audiohost
