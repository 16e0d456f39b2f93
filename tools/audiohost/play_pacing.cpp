#include "play_pacing.h"

#include <algorithm>

namespace audiohost {

PlayPacing::Poll PlayPacing::poll(std::int32_t reportedMs, Clock::time_point now) {
  Poll result;
  result.queuedMs = reportedMs;
  if (reportedMs < 0 || reportedMs > kMostBelievableMs) {
    result.firstUnbelievable = !pacedByClock_;
    pacedByClock_ = true;
    result.queuedMs = clockQueuedMs(now);
  }
  if (result.queuedMs > 0) {
    least_ = seenQueued_ ? std::min(least_, result.queuedMs) : result.queuedMs;
    most_ = std::max(most_, result.queuedMs);
    seenQueued_ = true;
  } else if (seenQueued_) {
    ++ranDry_;
    least_ = 0;
    result.ranDry = true;
  } else if (haveFirstSend_ && now - firstSend_ > kNoTakeLimit) {
    result.takesNothing = true;
    return result;
  }
  if (pacedByClock_) {
    untaken_.reset();  // the clock cannot see a take
  } else {
    noteTake(result.queuedMs, now);
  }
  lastPolledMs_ = result.queuedMs;
  result.sendDue = result.queuedMs < bufferMs_ && !untaken_;
  return result;
}

void PlayPacing::sent(std::size_t bytes, Clock::time_point now) {
  if (!haveFirstSend_) {
    haveFirstSend_ = true;
    firstSend_ = now;
  }
  sentBytes_ += bytes;
  if (!pacedByClock_) untaken_ = Untaken{lastPolledMs_, now};
}

void PlayPacing::noteTake(std::int32_t queuedMs, Clock::time_point now) {
  if (!untaken_) return;
  const Clock::duration playedOutAfter =
      seenQueued_ ? Clock::duration(std::chrono::milliseconds(untaken_->decidedOnMs + kBlockMs))
                  : Clock::duration(kFirstTakeWait);
  if (queuedMs > untaken_->decidedOnMs ||
      (queuedMs == 0 && now - untaken_->sentAt >= playedOutAfter)) {
    untaken_.reset();
  }
}

PlayPacing::Clock::time_point PlayPacing::drainDeadline(Clock::time_point now) const {
  return now + std::chrono::milliseconds(bufferMs_ + kBlockMs) + kDrainMargin;
}

bool PlayPacing::clockPlayedOut(Clock::time_point now) const {
  return !haveFirstSend_ ||
         now - firstSend_ >= std::chrono::milliseconds(static_cast<std::int64_t>(sentMs()));
}

// What was sent less what has played since the first send, at least 1 ms
// (the clock cannot tell that the sampler ran dry).
std::int32_t PlayPacing::clockQueuedMs(Clock::time_point now) const {
  const long long playedMs =
      haveFirstSend_
          ? std::chrono::duration_cast<std::chrono::milliseconds>(now - firstSend_).count()
          : 0;
  return static_cast<std::int32_t>(
      std::clamp<long long>(static_cast<long long>(sentMs()) - playedMs, 1, kMostBelievableMs));
}

}  // namespace audiohost
