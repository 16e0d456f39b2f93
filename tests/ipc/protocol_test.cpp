// The action table both sides build from: each code as the request block
// carries it, the context table whose entry gives its running flag, and how
// long the host waits for its answer.
#include "ipc/protocol.h"

#include <gtest/gtest.h>

namespace {

using ipc::Action;
using ipc::ContextTable;

TEST(Protocol, EachActionHasItsCodeTableAndAnswerLimit) {
  struct Case {
    Action action;
    std::int32_t code;
    ContextTable table;
    std::uint32_t answerLimitMs;
  };
  for (const Case c : {Case{Action::kStartUp, 0, ContextTable::input, 15'000},
                       Case{Action::kStartCapture, 1, ContextTable::input, 2'000},
                       Case{Action::kStopCapture, 2, ContextTable::input, 2'000},
                       Case{Action::kReloadSettings, 3, ContextTable::input, 2'000},
                       Case{Action::kStartPlayback, 4, ContextTable::output, 2'000},
                       Case{Action::kStopPlayback, 5, ContextTable::output, 2'000},
                       Case{Action::kIsCapturing, 6, ContextTable::input, 2'000},
                       Case{Action::kIsPlaying, 7, ContextTable::output, 2'000},
                       Case{Action::kPlayingBuffer, 8, ContextTable::output, 2'000},
                       Case{Action::kLinkCapture, 9, ContextTable::input, 2'000}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ipc::actionCode(c.action), c.code);
    EXPECT_EQ(ipc::runningFlagTable(c.action), c.table);
    EXPECT_EQ(ipc::answerLimitMs(c.action), c.answerLimitMs);
  }
}

}  // namespace
