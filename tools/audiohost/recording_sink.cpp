/*
 * Takes audio bytes in arrival order, turns them into 16-bit samples and gives the same samples to
 * the file, the running totals and the meter's window. The count of bytes written drives both the
 * length cut and the elapsed time. Draw the meter between adds and call finish last.
 */
#include "recording_sink.h"

#include <cmath>
#include <cstdio>

#include "pcm_bytes.h"

namespace audiohost {
namespace {

constexpr auto kMeterRefresh = std::chrono::milliseconds(100);

}  // namespace

RecordingSink::RecordingSink(WavWriter& writer, std::optional<double> seconds,
                             std::size_t bytesPerSecond, bool drawMeter)
    : writer_(writer),
      wantedBytes_(seconds ? static_cast<std::size_t>(std::llround(
                                 *seconds * static_cast<double>(bytesPerSecond) / 4.0)) *
                                 4u
                           : SIZE_MAX),
      bytesPerSecond_(bytesPerSecond),
      drawMeter_(drawMeter) {}

bool RecordingSink::add(const std::string& bytes) {
  const std::size_t room = wantedBytes_ - written_;
  const std::vector<std::int16_t> samples =
      samplesOf(carry_, bytes.size() > room ? bytes.substr(0, room) : bytes);
  writer_.write(samples);
  written_ += samples.size() * 2;
  total_.add(samples);
  window_.add(samples);
  return full();
}

void RecordingSink::showMeter(std::uint64_t relaunches, std::uint64_t gaps) {
  const auto now = std::chrono::steady_clock::now();
  // An early call leaves the window alone, so its levels carry on to the next redraw.
  if (!drawMeter_ || now - lastMeter_ < kMeterRefresh) return;
  std::fprintf(stderr, "\r%s",
               formatMeterLine(window_.reading(), seconds(), relaunches, gaps).c_str());
  std::fflush(stderr);
  window_.reset();
  lastMeter_ = now;
  meterShown_ = true;
}

void RecordingSink::finish() {
  if (meterShown_) std::fputc('\n', stderr);
  meterShown_ = false;
  writer_.finish();
}

double RecordingSink::seconds() const {
  return static_cast<double>(written_) / static_cast<double>(bytesPerSecond_);
}

}  // namespace audiohost
