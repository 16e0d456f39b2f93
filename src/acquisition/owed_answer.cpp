// The owed-answer rules of one channel pair (owed_answer.h).
#include "acquisition/owed_answer.h"

namespace acquisition {

bool OwedAnswer::waitsForOwedAnswer(ipc::Action action) {
  switch (action) {
    case ipc::Action::kStartCapture:
    case ipc::Action::kStopCapture:
    case ipc::Action::kStartPlayback:
    case ipc::Action::kStopPlayback:
    case ipc::Action::kLinkCapture:
      return true;
    default:
      return false;
  }
}

OwedAnswer::BeforeRequest OwedAnswer::beforeRequest(ipc::Action action, bool answerWaiting) {
  if (!owed_) return BeforeRequest::send;
  if (answerWaiting) return afterWaitForOwed(true);
  return waitsForOwedAnswer(action) ? BeforeRequest::waitForOwed : BeforeRequest::refuse;
}

OwedAnswer::BeforeRequest OwedAnswer::afterWaitForOwed(bool answerCame) {
  if (!answerCame) return BeforeRequest::refuse;
  owed_ = false;
  return BeforeRequest::dropOwedAndSend;
}

void OwedAnswer::requestNumbered(std::uint64_t number) { number_ = number; }

void OwedAnswer::answerNotAwaited() { owed_ = !echoes_; }

OwedAnswer::Answer OwedAnswer::judge(std::uint64_t echo) {
  if (number_ != 0 && echo == number_) {
    echoes_ = true;
    return Answer::forThisRequest;
  }
  // Until the sampler has echoed a number, an answer is taken as it comes.
  return echoes_ ? Answer::stale : Answer::forThisRequest;
}

}  // namespace acquisition
