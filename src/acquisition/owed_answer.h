// The rules for an answer the sampler still owes on one channel pair.
//
// Responses carry no request id of their own, so an answer that comes after
// its request timed out would be read as the answer to the next request on
// the pair. After a time-out the pair therefore owes that answer until it
// has come: a start or a stop, which must reach a sampler that is only slow,
// waits for it within its own limit; every other request is refused
// meanwhile (its caller asks again; a settings change is sent later by the
// capture thread). A sampler launched with a token echoes the number the
// host wrote beside each request: once it has echoed one, an answer is known
// by its number, a late one is dropped where it comes, and nothing is owed.
//
// Pure: no processes, no waits, no log lines; the exchange asks and does
// what it is told. Owned by the service, one per channel pair, under that
// pair's lock; a launch replaces it with a fresh one.
#pragma once

#include <cstdint>

#include "ipc/protocol.h"

namespace acquisition {

class OwedAnswer {
 public:
  // What to do before a request goes out.
  enum class BeforeRequest {
    send,             // nothing is owed
    dropOwedAndSend,  // the owed answer has come: dropped, no longer owed
    waitForOwed,      // wait for it within the request's limit, then afterWaitForOwed
    refuse,           // it is owed and has not come: nothing is sent
  };
  // Starts and stops change what the sampler does, and wait for an owed
  // answer; every other action asks (or, a settings change, tells again
  // later) and is refused while one is owed.
  [[nodiscard]] static bool waitsForOwedAnswer(ipc::Action action);

  // answerWaiting: an answer was found (its event set) before the request;
  // one nothing is owed for is only consumed.
  [[nodiscard]] BeforeRequest beforeRequest(ipc::Action action, bool answerWaiting);
  // After waitForOwed: whether the owed answer came within the limit.
  [[nodiscard]] BeforeRequest afterWaitForOwed(bool answerCame);

  // The request going out carries `number` beside it; 0: none.
  void requestNumbered(std::uint64_t number);
  // Nobody waits for the last request's answer (it timed out, or went out
  // unwaited): owed, unless the sampler has shown that it echoes numbers.
  void answerNotAwaited();

  // An answer read after the last request went out.
  enum class Answer {
    forThisRequest,
    stale,  // an earlier request's, known by its echo: wait on
  };
  [[nodiscard]] Answer judge(std::uint64_t echo);

  [[nodiscard]] bool owed() const { return owed_; }

 private:
  bool owed_ = false;
  std::uint64_t number_ = 0;  // of the request last sent; 0: none written
  bool echoes_ = false;       // the sampler has answered with a number
};

}  // namespace acquisition
