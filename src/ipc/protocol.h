// What the acquisition service and its sampler agree on, in one place: the
// action codes of the request block, which context table gives a request's
// running flag, the kind words of the block names, the instance-type rule
// for the link's capture context, the time limits both sides keep to and
// the launch token the host hands its sampler. The block layouts and their
// size limits are in blocks.h, included here; how names are put together is
// in channel_names.h.
//
// Both sides build from this header: the module, our sampler, the test peers
// and the tests. Constants and pure helpers only; nothing here holds state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/blocks.h"
#include "platform/text/hex_text.h"

namespace ipc {

// The request block's action field.
enum class Action : std::int32_t {
  kStartUp = 0,         // answered once the sampler can serve contexts
  kStartCapture = 1,    // context
  kStopCapture = 2,     // context, or kAllContexts
  kReloadSettings = 3,  // "audio.config" changed
  kStartPlayback = 4,   // context, first parameter the start value
  kStopPlayback = 5,    // context, or kAllContexts
  kIsCapturing = 6,     // context
  kIsPlaying = 7,       // context
  kPlayingBuffer = 8,   // context; the response value is the unplayed audio
  kLinkCapture = 9,     // the one capture context of instance type 0
};

// The action as the request block carries it.
[[nodiscard]] constexpr std::int32_t actionCode(Action action) noexcept {
  return static_cast<std::int32_t>(action);
}

// The context of a request that names every context (or none in particular).
inline constexpr std::int64_t kAllContexts = -1;

// The host's two context tables: the capture contexts it wants running
// (input) and the playback contexts (output). A request's running flag is 1
// when its context has an entry in the table its action belongs to, 0
// otherwise (which only kAllContexts may be sent with).
enum class ContextTable { input, output };

// The playback actions belong to the output table, every other one (the
// start-up and the settings reload included) to the input table.
[[nodiscard]] constexpr ContextTable runningFlagTable(Action action) noexcept {
  switch (action) {
    case Action::kStartPlayback:
    case Action::kStopPlayback:
    case Action::kIsPlaying:
    case Action::kPlayingBuffer:
      return ContextTable::output;
    default:
      return ContextTable::input;
  }
}

// How long the host waits for an answer after it set the request event,
// milliseconds: the start-up action's (answered once the sampler can serve
// contexts), and every other's. An answer that comes later finds the host
// gone on (the request failed), so a sampler answers well within them.
inline constexpr std::uint32_t kStartUpAnswerLimitMs = 15'000;
inline constexpr std::uint32_t kAnswerLimitMs = 2'000;

[[nodiscard]] constexpr std::uint32_t answerLimitMs(Action action) noexcept {
  return action == Action::kStartUp ? kStartUpAnswerLimitMs : kAnswerLimitMs;
}

// The one capture context of instance type 0; type 1 refuses it.
inline constexpr std::int64_t kLinkCaptureContext = 3842;
inline constexpr std::int64_t kLinkInstanceType = 0;
inline constexpr std::int64_t kNoLinkInstanceType = 1;

// Instance type 0 captures the link's context only, type 1 every other one;
// any other type is not restricted.
[[nodiscard]] constexpr bool captureContextFitsInstanceType(std::int64_t instanceType,
                                                            std::int64_t context) noexcept {
  if (instanceType == kNoLinkInstanceType) return context != kLinkCaptureContext;
  if (instanceType == kLinkInstanceType) return context == kLinkCaptureContext;
  return true;
}

// The sampler's command line is this stem and the instance type in signed
// decimal ("audiosample_1"); its objects' names begin with it.
inline constexpr std::wstring_view kSamplerCommandStem = L"audiosample_";

// Kind words: the block name after the instance prefix.
inline constexpr std::wstring_view kActionRequestKind = L"AUDIO_SAMPLE_ACTION_REQUEST";
inline constexpr std::wstring_view kActionResponseKind = L"AUDIO_SAMPLE_ACTION_RESPONSE_RSP";
inline constexpr std::wstring_view kBufferRequestKind = L"AUDIO_BUFFER_REQUEST";
inline constexpr std::wstring_view kBufferResponseKind = L"AUDIO_BUFFER_RESPONSE_RSP";
// The request number records beside the two request blocks
// (RequestNumberRecord in blocks.h), made only for a launch with a token.
inline constexpr std::wstring_view kActionRequestNumberKind = L"AUDIO_SAMPLE_ACTION_REQUEST_NUMBER";
inline constexpr std::wstring_view kBufferRequestNumberKind = L"AUDIO_BUFFER_REQUEST_NUMBER";
inline constexpr std::wstring_view kInputDataKind = L"AUDIO_SAMPLE_ACTION_REQUEST_INPUT_DATA";
inline constexpr std::wstring_view kOutputTransferKind = L"AUDIO_OUTPUT_DATA_TRANS_CHANNEL";
// The input sequence record beside the input data block (sequence_record.h).
inline constexpr std::wstring_view kInputSequenceKind = L"AUDIO_SAMPLE_INPUT_SEQUENCE";

inline constexpr std::wstring_view kEventSuffix = L"Signal";
inline constexpr std::wstring_view kMutexSuffix = L"Lock";
inline constexpr std::wstring_view kOutputContextSuffix = L"_id";

// A sampler that writes no input block (audio or heartbeat) for longer than
// this is taken as stuck and relaunched; the sampler's heartbeats come well
// within it. Milliseconds.
inline constexpr std::uint32_t kSilenceLimitMs = 8'000;

// Set by the host in the sampler's environment at every launch: its value
// is the launch token, and its presence says the host reads the input
// sequence record and writes request number records. A sampler that does
// not know it ignores it.
inline constexpr std::wstring_view kHostRecordsVariable = L"AUDIOSAMPLE_HOST_RECORDS";

// A launch token is a nonzero 64-bit number drawn per launch, written as
// exactly 16 lowercase hex digits.
inline constexpr std::size_t kLaunchTokenDigits = platform::kHex64Digits;

[[nodiscard]] inline std::wstring formatLaunchToken(std::uint64_t token) {
  return platform::hex64(token);
}

// The token the text holds; 0 when it is not exactly 16 lowercase hex
// digits or is all zeros.
[[nodiscard]] constexpr std::uint64_t parseLaunchToken(std::wstring_view text) noexcept {
  if (text.size() != kLaunchTokenDigits) return 0;
  std::uint64_t token = 0;
  for (const wchar_t digit : text) {
    std::uint64_t value = 0;
    if (digit >= L'0' && digit <= L'9') {
      value = static_cast<std::uint64_t>(digit - L'0');
    } else if (digit >= L'a' && digit <= L'f') {
      value = static_cast<std::uint64_t>(digit - L'a' + 10);
    } else {
      return 0;
    }
    token = token << 4 | value;
  }
  return token;
}

}  // namespace ipc
