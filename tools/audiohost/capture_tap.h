// A receiver of the acquisition service's audioData signal: keeps the audio
// of the contexts it is told to keep, with silence in every hole unless told
// not to (timeline_padding.h), and counts blocks, relaunches, gaps and the
// silence put in per context. Runs on the service's capture thread, so it only appends
// under its own lock and returns; the main thread takes what came.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "audio_convert.h"
#include "audiosample/capture_record.h"
#include "clientcommon/sigslot.h"
#include "level_meter.h"
#include "pcm_bytes.h"
#include "sequence_tracker.h"
#include "timeline_padding.h"

namespace audiohost {

class CaptureTap : public sigslot::has_slots {
 public:
  struct ContextCounts {
    std::uint64_t blocks = 0;
    std::uint64_t relaunches = 0;
    std::uint64_t gaps = 0;
    std::uint64_t missingBlocks = 0;
    std::uint64_t repeats = 0;      // blocks delivered twice, dropped
    std::uint64_t paddedBytes = 0;  // silence put in the holes
  };

  // Contexts whose audio is kept (others are only counted); `pad`: fill the
  // holes of kept audio with silence.
  explicit CaptureTap(std::set<std::int64_t> keep, bool pad = true)
      : keep_(std::move(keep)), pad_(pad) {}

  // The audioData receiver.
  void onAudio(std::int64_t context, const std::string& audio, const std::string& second) {
    std::lock_guard lock(mutex_);
    auto& state = contexts_[context];
    ++state.blocks;
    const auto area = std::as_bytes(std::span(second.data(), second.size()));
    const auto block = state.sequence.observe(area);
    if (block == SequenceTracker::Block::kRepeat) return;
    std::string odd;  // blocks hold whole samples
    state.levels.add(samplesOf(odd, audio));
    if (keep_.count(context) == 0) return;
    if (const auto record = audiosample::CaptureRecord::decode(area); pad_ && record) {
      const std::size_t silence = state.padding.silenceBefore(*record, audio.size());
      state.paddedBytes += silence;
      pending_[context].append(silence, '\0');
    }
    pending_[context] += audio;
  }

  // The audio kept since the last call.
  std::string take(std::int64_t context) {
    std::lock_guard lock(mutex_);
    std::string taken;
    taken.swap(pending_[context]);
    return taken;
  }

  // Peak and RMS of the context's audio since the last call.
  LevelReading takeLevels(std::int64_t context) {
    std::lock_guard lock(mutex_);
    auto& levels = contexts_[context].levels;
    const LevelReading reading = levels.reading();
    levels.reset();
    return reading;
  }

  ContextCounts counts(std::int64_t context) {
    std::lock_guard lock(mutex_);
    const auto& state = contexts_[context];
    return {state.blocks,
            state.sequence.relaunches(),
            state.sequence.gaps(),
            state.sequence.missingBlocks(),
            state.sequence.repeats(),
            state.paddedBytes};
  }

 private:
  struct ContextState {
    std::uint64_t blocks = 0;
    SequenceTracker sequence;
    TimelinePadding padding{kServiceBytesPerSecond};
    LevelAccumulator levels;
    std::uint64_t paddedBytes = 0;
  };

  const std::set<std::int64_t> keep_;
  const bool pad_;
  std::mutex mutex_;
  std::map<std::int64_t, ContextState> contexts_;  // guarded by mutex_
  std::map<std::int64_t, std::string> pending_;    // guarded by mutex_
};

}  // namespace audiohost
