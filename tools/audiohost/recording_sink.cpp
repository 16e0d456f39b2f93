#include "recording_sink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "command_line.h"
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
      mostBytes_(
          static_cast<std::size_t>(std::min<std::uint64_t>(writer.mostDataBytes(), SIZE_MAX)) / 4u *
          4u),
      bytesPerSecond_(bytesPerSecond),
      drawMeter_(drawMeter) {}

void refuseLengthPastWavLimit(std::optional<double> seconds, std::size_t bytesPerSecond) {
  const double most = static_cast<double>(kMostWavDataBytes) / static_cast<double>(bytesPerSecond);
  if (!seconds || *seconds <= most) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "-d %.0f is more than a WAV file holds (4 GiB of audio: %.0f s at most)", *seconds,
                std::floor(most));
  throw UsageError(text);
}

std::string RecordingSink::limitLine() const {
  char text[160];
  std::snprintf(text, sizeof text, "stopped after %.2f s: a WAV file holds at most 4 GiB of audio",
                seconds());
  return text;
}

bool RecordingSink::add(const std::string& bytes) {
  const std::size_t room = std::min(wantedBytes_, mostBytes_) - std::min(written_, mostBytes_);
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
