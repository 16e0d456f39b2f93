// What the sampler is told to do: its instance type from the first word of
// its command line, source, sink and log from its options or environment,
// the capture block interval, and the faults a test asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture_pattern.h"

namespace audiosample {

// Blocks written instead of every second audio block (malformed=...).
enum class MalformedBlock { slot16, slotMinus1, length10241, length4294967295, kind7 };

struct Faults {
  std::optional<std::uint64_t> exitAfterActions;
  std::optional<std::uint64_t> crashAfterActions;
  std::optional<std::int32_t> exitOnAction;
  std::optional<std::uint64_t> hangAfterActions;
  std::uint32_t answerLateMs = 0;
  std::optional<std::uint32_t> silentAfterMs;
  std::optional<std::uint32_t> holdInputMutexAfterMs;
  std::optional<std::uint32_t> dieHoldingInputMutexAfterMs;
  std::optional<std::uint32_t> holdOutputMutexAfterMs;
  std::vector<MalformedBlock> malformed;
  bool signalTwice = false;        // each audio block's event set again a moment later
  bool ignoreHostRecords = false;  // as a sampler that does not know AUDIOSAMPLE_HOST_RECORDS
  CapturePatternFaults pattern;    // burst=, fixed-slot-silence, cycle-fixed-cycle
  std::optional<std::int32_t> playingBufferMs;  // action 8 answers this instead
  std::uint32_t takeLateMs = 0;  // the playback thread waits this long before it takes a block
  std::string text;                             // as given, for the log
  [[nodiscard]] bool any() const { return !text.empty(); }
};

struct Options {
  bool help = false;
  std::int64_t instanceType = 0;
  // The command line's first word as the host wrote it, without a path or
  // ".exe" ("audiosample_1"); the instance prefix is it and the process id.
  std::wstring prefixStem;
  // Empty: not named, so chooseDefaultDevices picks the sound server's
  // default when one answers, else the tone and no sink.
  std::wstring source;   // "tone", "wav:<path>", "pulse" or "pulse:<source>"
  std::wstring sink;     // "none", "wav:<folder>", "pulse" or "pulse:<sink>"
  std::wstring logPath;  // empty: the default file
  std::uint32_t blockIntervalUs = 10'000;
  Faults faults;
  std::wstring faultsOnceMarker;  // AUDIOSAMPLE_FAULTS_ONCE
  // The launch token the host set in AUDIOSAMPLE_HOST_RECORDS; 0 when it set
  // none (or nothing readable): the host then reads no records.
  std::uint64_t launchToken = 0;
};

// The sound server's default device, as a source or sink value.
inline constexpr const wchar_t* kSoundServerDevice = L"pulse";

using EnvironmentLookup = std::function<std::optional<std::wstring>(const wchar_t*)>;

// Options over environment over defaults. Nullopt with `error` set when a
// value cannot be understood (the sampler then refuses to start).
[[nodiscard]] std::optional<Options> parseOptions(const std::vector<std::wstring>& words,
                                                  const EnvironmentLookup& environment,
                                                  std::string& error);

// The word without a leading path and a trailing ".exe" (any case).
[[nodiscard]] std::wstring commandName(const std::wstring& word);

// "audiosample_1" -> 1; also accepts a path before it and ".exe" after it.
[[nodiscard]] std::optional<std::int64_t> instanceTypeFromCommandWord(const std::wstring& word);

[[nodiscard]] std::optional<Faults> parseFaults(const std::string& text, std::string& error);

[[nodiscard]] const char* usageText();

}  // namespace audiosample
