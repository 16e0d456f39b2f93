// A receiver of the acquisition service's audioData signal: keeps the audio
// of the contexts it is told to keep and counts blocks, relaunches and gaps
// per context. Runs on the service's capture thread, so it only appends
// under its own lock and returns; the main thread takes what came.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "clientcommon/sigslot.h"
#include "sequence_tracker.h"

namespace audiohost {

class CaptureTap : public sigslot::has_slots {
 public:
  struct ContextCounts {
    std::uint64_t blocks = 0;
    std::uint64_t relaunches = 0;
    std::uint64_t gaps = 0;
    std::uint64_t missingBlocks = 0;
    std::uint64_t repeats = 0;  // blocks delivered twice, dropped
  };

  // Contexts whose audio is kept (others are only counted).
  explicit CaptureTap(std::set<std::int64_t> keep) : keep_(std::move(keep)) {}

  // The audioData receiver.
  void onAudio(std::int64_t context, const std::string& audio, const std::string& second) {
    std::lock_guard lock(mutex_);
    auto& state = contexts_[context];
    ++state.blocks;
    const auto block =
        state.sequence.observe(std::as_bytes(std::span(second.data(), second.size())));
    if (block != SequenceTracker::Block::kRepeat && keep_.count(context) != 0) {
      pending_[context] += audio;
    }
  }

  // The audio kept since the last call.
  std::string take(std::int64_t context) {
    std::lock_guard lock(mutex_);
    std::string taken;
    taken.swap(pending_[context]);
    return taken;
  }

  ContextCounts counts(std::int64_t context) {
    std::lock_guard lock(mutex_);
    const auto& state = contexts_[context];
    return {state.blocks, state.sequence.relaunches(), state.sequence.gaps(),
            state.sequence.missingBlocks(), state.sequence.repeats()};
  }

 private:
  struct ContextState {
    std::uint64_t blocks = 0;
    SequenceTracker sequence;
  };

  const std::set<std::int64_t> keep_;
  std::mutex mutex_;
  std::map<std::int64_t, ContextState> contexts_;  // guarded by mutex_
  std::map<std::int64_t, std::string> pending_;    // guarded by mutex_
};

}  // namespace audiohost
