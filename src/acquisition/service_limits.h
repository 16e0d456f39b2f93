// The service's own time limits, in one place. What it shares with its
// sampler (action codes, the link's context, the answer and silence limits)
// is in ipc/protocol.h.
#pragma once

#include <cstdint>

#include "ipc/protocol.h"

namespace acquisition {

// The protocol's names, as the service's code uses them.
using ipc::Action;
using ipc::ContextTable;
using ipc::kLinkCaptureContext;
using ipc::kLinkInstanceType;
using ipc::kNoLinkInstanceType;
using ipc::kSilenceLimitMs;

// Time limits, in milliseconds.
inline constexpr std::uint32_t kActionTimeoutMs = ipc::kAnswerLimitMs;          // all but start-up
inline constexpr std::uint32_t kStartUpTimeoutMs = ipc::kStartUpAnswerLimitMs;  // the start-up
inline constexpr std::uint32_t kCaptureWaitCycleMs = 30;      // capture thread's wait cycle
inline constexpr std::uint32_t kCaptureStartDelayMs = 1'000;  // before it opens the channel
inline constexpr std::uint32_t kThreadExitWaitMs = 1'000;     // for the old capture thread
// How long the end of a sampler (at unload, or once given up) is waited for.
inline constexpr std::uint32_t kSamplerEndWaitMs = kActionTimeoutMs;
// A failed relaunch is tried again after 1 s, then after twice the last
// pause, up to 30 s, while contexts are wanted.
inline constexpr std::uint32_t kRelaunchRetryFirstMs = 1'000;
inline constexpr std::uint32_t kRelaunchRetryLongestMs = 30'000;
inline constexpr std::uint32_t kAudioTraceIntervalMs = 10'000;
inline constexpr std::uint32_t kHeartbeatTraceIntervalMs = 15'000;
inline constexpr std::uint32_t kLossLogIntervalMs = 10'000;  // per capture context
// At unload (Linux): a capture thread ends within one wait cycle, or after a
// relaunch it is in the middle of (start-up limit plus its own delays).
inline constexpr std::uint32_t kUnloadJoinMs = kStartUpTimeoutMs + 2 * kActionTimeoutMs;

}  // namespace acquisition
