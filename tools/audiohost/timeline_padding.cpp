#include "timeline_padding.h"

namespace audiohost {

std::size_t TimelinePadding::silenceBefore(const audiosample::CaptureRecord& record,
                                           std::size_t audioBytes) {
  constexpr std::size_t kFrameBytes = 4;
  std::size_t silence = 0;
  if (haveLast_ && record.sequence > lastSequence_) {
    const std::uint64_t missing = record.sequence - lastSequence_ - 1;
    const std::uint64_t longest =
        static_cast<std::uint64_t>(kLongestHoleUs / 1'000'000) * bytesPerSecond_;
    if (audioBytes != 0 && missing <= longest / audioBytes) {
      silence = static_cast<std::size_t>(missing) * (audioBytes / kFrameBytes * kFrameBytes);
    }
  } else if (haveLast_) {
    // A new sampler: its block began when its capture time says, less its
    // own length; the hole is what lies between that and the last block.
    const std::int64_t blockUs = static_cast<std::int64_t>(audioBytes) * 1'000'000 /
                                 static_cast<std::int64_t>(bytesPerSecond_);
    const std::int64_t holeUs = record.captureTimeUs - blockUs - lastCaptureUs_;
    if (holeUs > 0 && holeUs <= kLongestHoleUs) {
      const auto frames =
          static_cast<std::uint64_t>(holeUs) * (bytesPerSecond_ / kFrameBytes) / 1'000'000;
      silence = static_cast<std::size_t>(frames) * kFrameBytes;
    }
  }
  haveLast_ = true;
  lastSequence_ = record.sequence;
  lastCaptureUs_ = record.captureTimeUs;
  return silence;
}

}  // namespace audiohost
