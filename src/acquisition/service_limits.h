// The action codes the service sends its sampler and every time limit of the
// service, in one place.
#pragma once

#include <cstdint>

namespace acquisition {

// The request block's action field.
enum class Action : std::int32_t {
  kStartUp = 0,         // answered once the sampler can serve contexts
  kStartCapture = 1,    // context
  kStopCapture = 2,     // context, or -1 for all
  kReloadSettings = 3,  // "audio.config" changed
  kStartPlayback = 4,   // context, first parameter the start value
  kStopPlayback = 5,    // context, or -1 for all
  kIsCapturing = 6,     // context
  kIsPlaying = 7,       // context
  kPlayingBuffer = 8,   // context; the response value is the unplayed audio
  kLinkCapture = 9,     // the one capture context of instance type 0
};

// The one capture context of instance type 0; type 1 refuses it.
inline constexpr std::int64_t kLinkCaptureContext = 3842;
inline constexpr std::int64_t kLinkInstanceType = 0;
inline constexpr std::int64_t kNoLinkInstanceType = 1;

// Time limits, in milliseconds.
inline constexpr std::uint32_t kActionTimeoutMs = 2'000;      // every action but start-up
inline constexpr std::uint32_t kStartUpTimeoutMs = 15'000;    // the start-up action
inline constexpr std::uint32_t kCaptureWaitCycleMs = 30;      // capture thread's wait cycle
inline constexpr std::uint32_t kCaptureStartDelayMs = 1'000;  // before it opens the channel
inline constexpr std::uint32_t kSilenceLimitMs = 8'000;       // no block for longer: relaunch
inline constexpr std::uint32_t kThreadExitWaitMs = 1'000;     // for the old capture thread
// An answer owed since a time-out stops being waited for after this long: a
// sampler alive but silent for so long without a relaunch is asked again.
inline constexpr std::uint32_t kOwedAnswerExpiryMs = kSilenceLimitMs;
// How long the end of a sampler (at unload, or once given up) is waited for.
inline constexpr std::uint32_t kSamplerEndWaitMs = kActionTimeoutMs;
inline constexpr std::uint32_t kAudioTraceIntervalMs = 10'000;
inline constexpr std::uint32_t kHeartbeatTraceIntervalMs = 15'000;
// At unload (Linux): a capture thread ends within one wait cycle, or after a
// relaunch it is in the middle of (start-up limit plus its own delays).
inline constexpr std::uint32_t kUnloadJoinMs = kStartUpTimeoutMs + 2 * kActionTimeoutMs;

}  // namespace acquisition
