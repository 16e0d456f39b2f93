// The owed-answer rules of one channel pair over scripted exchanges: which
// requests go out, wait or are refused while an answer is owed, and which
// answers are taken for the request they follow.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "acquisition/owed_answer.h"
#include "ipc/protocol.h"
#include "write_script.h"

namespace acquisition_test {
namespace {

using acquisition::OwedAnswer;

// Ops, one letter each, a number after some:
//   q<a>  before a request of action a, no answer waiting
//   a<a>  the same with an answer waiting (its event set)
//   y n   the wait for the owed answer ended with it / without it
//   N<n>  the request goes out with number n (0: none)
//   t     nobody waits for its answer (timed out, or sent unwaited)
//   e<n>  an answer is read, echoing n (0: nothing echoed)
//   L     a launch: the pair starts afresh
// Returns what the rules said: s send, d drop the owed answer and send,
// w wait for it, r refuse; T this request's answer, X an earlier one's.
class Script : public ScriptModel {
 private:
  void apply(char op, int number) override {
    switch (op) {
      case 'q':
      case 'a':
        say(owed_.beforeRequest(static_cast<ipc::Action>(number), op == 'a'));
        break;
      case 'y':
      case 'n':
        say(owed_.afterWaitForOwed(op == 'y'));
        break;
      case 'N':
        owed_.requestNumbered(static_cast<std::uint64_t>(number));
        break;
      case 't':
        owed_.answerNotAwaited();
        break;
      case 'e':
        out_ << (owed_.judge(static_cast<std::uint64_t>(number)) ==
                         OwedAnswer::Answer::forThisRequest
                     ? " T"
                     : " X");
        break;
      case 'L':
        owed_ = {};
        break;
      default:
        FAIL() << "unknown op " << op;
    }
  }
  void say(OwedAnswer::BeforeRequest before) {
    switch (before) {
      case OwedAnswer::BeforeRequest::send:
        out_ << " s";
        break;
      case OwedAnswer::BeforeRequest::dropOwedAndSend:
        out_ << " d";
        break;
      case OwedAnswer::BeforeRequest::waitForOwed:
        out_ << " w";
        break;
      case OwedAnswer::BeforeRequest::refuse:
        out_ << " r";
        break;
    }
  }

  OwedAnswer owed_;
};

using Case = ScriptCase;

class OwedAnswerTest : public ::testing::TestWithParam<Case> {};

TEST_P(OwedAnswerTest, SaysWhatTheScriptExpects) {
  EXPECT_EQ(Script().run(GetParam().script), expand(GetParam().expected));
}

// A query (6) times out unnumbered first in most: its answer is then owed.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, OwedAnswerTest,
    ::testing::Values(
        Case{"NothingOwedEveryActionIsSent", "q0 q1 q2 q3 q4 q5 q6 q7 q8 q9", "s*10"},
        Case{"AnAnswerNobodyOwesIsOnlyConsumed", "a6 a1 q6", "s*3"},
        Case{"ATimeOutOwesItsAnswer", "q6 N0 t q6 q6", "s r r"},
        Case{"StartsStopsAndTheLinkWaitForIt", "q6 N0 t q1 q2 q4 q5 q9", "s w*5"},
        Case{"StartUpQueriesAndSettingsAreRefused", "q6 N0 t q0 q3 q6 q7 q8", "s r*5"},
        Case{"TheOwedAnswerFoundWaitingIsDropped", "q6 N0 t a6 q6", "s d s"},
        Case{"AStartFindingItWaitingDoesNotWait", "q6 N0 t a1 q6", "s d s"},
        Case{"AWaitThatEndsWithItDropsIt", "q6 N0 t q1 y q6", "s w d s"},
        Case{"AWaitThatEndsWithoutItRefusesAndItStaysOwed", "q6 N0 t q5 n q6 q1", "s w r r w"},
        Case{"ASettingsChangeSentUnwaitedOwesItsAnswer", "q3 N0 t q7 a3", "s r d"},
        Case{"WithoutAnEchoAnAnswerIsTaken", "q6 N0 e0 q1 N7 e0", "s T s T"},
        Case{"BeforeAnyEchoAMismatchIsTaken", "q6 N7 e3", "s T"},
        Case{"OnceEchoedATimeOutOwesNothing", "q1 N5 e5 q6 N6 t q6 q7", "s T s s s"},
        Case{"OnceEchoedALateAnswerIsKnownByItsNumber", "q1 N5 e5 q6 N6 t q6 N7 e6 e7",
             "s T s s X T"},
        Case{"OnceEchoedAnAnswerWithoutTheNumberIsNotTaken", "q1 N5 e5 q6 N6 e0 e6", "s T s X T"},
        Case{"ALaunchForgetsWhatWasOwed", "q6 N0 t L q6", "s s"},
        Case{"ALaunchForgetsTheEcho", "q1 N5 e5 q6 N6 t L q6 N7 e3", "s T s s T"}),
    scriptCaseName);

}  // namespace
}  // namespace acquisition_test
