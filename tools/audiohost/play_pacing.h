// How `audiohost play` keeps the sampler supplied without flooding it: poll
// by poll, how much audio the sampler still holds and whether the next block
// is due. The figure is the sampler's own (getPlayingBuffer) while it can be
// true, else the clock's: what was sent less what has played since the
// first send. It also counts what play's summary reports. No clock is read
// here: the caller gives the moment of each poll and send. Owned by one run
// of play, used from its one thread.
//
// The channel holds one block and each send overwrites it, so by the
// sampler's figure a block is due only once the sampler has taken the one
// before. Only a take raises the figure: one above the figure the last
// send was decided on shows it. A figure of 0 once that block, had it been
// taken, would have played out whole shows it too (its rise fell between
// two polls of a tool held up that long, or a relaunch lost the channel
// with it); before the sampler has taken anything that wait is
// kFirstTakeWait, as a sampler may be slow to open its channel.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio_convert.h"

namespace audiohost {

class PlayPacing {
 public:
  using Clock = std::chrono::steady_clock;

  // 100 ms of audio per send, within the channel's 20,480-byte block.
  static constexpr std::int32_t kBlockMs = 100;
  static constexpr std::size_t kBlockBytes = kServiceBytesPerSecond * kBlockMs / 1'000;
  static_assert(kBlockBytes <= 20'480);
  // A sampler holds a few hundred ms; a figure outside this cannot be true.
  static constexpr std::int32_t kMostBelievableMs = 10'000;
  // A sampler that reports nothing queued this long after the first send
  // takes no audio.
  static constexpr auto kNoTakeLimit = std::chrono::seconds(3);
  // Beyond what the sampler can hold, the time given it to play out.
  static constexpr auto kDrainMargin = std::chrono::seconds(2);
  // Before the sampler has taken any block, how long a block it shows as
  // not taken stays in the channel before the next one goes.
  static constexpr auto kFirstTakeWait = std::chrono::seconds(1);

  struct Poll {
    std::int32_t queuedMs = 0;  // what the sampler holds, by the figure believed
    // Less queued than asked for, and the last block sent taken: send the next.
    bool sendDue = false;
    bool ranDry = false;             // it held audio before and holds none now
    bool takesNothing = false;       // nothing ever queued, kNoTakeLimit after the first send
    bool firstUnbelievable = false;  // the sampler's figure cannot be true, for the first time
  };

  // bufferMs: the audio to keep queued at the sampler (--buffer-ms).
  explicit PlayPacing(std::int32_t bufferMs) : bufferMs_(bufferMs) {}

  // One poll, given what the sampler reported at `now`.
  Poll poll(std::int32_t reportedMs, Clock::time_point now);
  // A block of `bytes` went to the sampler at `now`.
  void sent(std::size_t bytes, Clock::time_point now);

  // Whether everything sent has played: by the sampler's figure
  // (askQueuedMs() is called only then; the last block must have been taken
  // too) unless one of its figures could not be true, else by the clock.
  template <class AskQueuedMs>
  [[nodiscard]] bool playedOut(Clock::time_point now, const AskQueuedMs& askQueuedMs) {
    if (pacedByClock_) return clockPlayedOut(now);
    const std::int32_t queuedMs = askQueuedMs();
    noteTake(queuedMs, now);
    return !untaken_ && queuedMs <= 0;
  }
  // How long, from `now` after the last send, the sampler is given to play
  // out: a little more than it can hold.
  [[nodiscard]] Clock::time_point drainDeadline(Clock::time_point now) const;

  [[nodiscard]] std::size_t sentBytes() const { return sentBytes_; }
  [[nodiscard]] std::size_t sentMs() const { return sentBytes_ * 1'000 / kServiceBytesPerSecond; }
  // The least and most queued the polls saw; the least is 0 once it ran
  // dry, and both are 0 when nothing was ever queued.
  [[nodiscard]] std::int32_t leastQueuedMs() const { return seenQueued_ ? least_ : 0; }
  [[nodiscard]] std::int32_t mostQueuedMs() const { return most_; }
  [[nodiscard]] std::uint64_t timesRanDry() const { return ranDry_; }

 private:
  // Forgets the last block sent once a figure shows it taken.
  void noteTake(std::int32_t queuedMs, Clock::time_point now);
  [[nodiscard]] bool clockPlayedOut(Clock::time_point now) const;
  [[nodiscard]] std::int32_t clockQueuedMs(Clock::time_point now) const;

  std::int32_t bufferMs_;
  std::size_t sentBytes_ = 0;
  bool haveFirstSend_ = false;
  Clock::time_point firstSend_{};
  bool seenQueued_ = false;
  std::int32_t least_ = 0;
  std::int32_t most_ = 0;
  std::uint64_t ranDry_ = 0;
  bool pacedByClock_ = false;      // a figure of the sampler's could not be true
  std::int32_t lastPolledMs_ = 0;  // the figure of the last poll, which a send follows
  // The last block sent, while no figure has shown it taken.
  struct Untaken {
    std::int32_t decidedOnMs = 0;  // the figure it was sent on
    Clock::time_point sentAt{};
  };
  std::optional<Untaken> untaken_;
};

}  // namespace audiohost
