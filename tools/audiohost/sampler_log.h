// What the tool learns from the sampler's log: the process id of every
// sampler that started (its first line, "start type=..."), and whether it had
// to fall back from the source it was given. The tool points the sampler at
// a log file of its own (AUDIOSAMPLE_LOG) unless the user chose one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace audiohost {

struct SamplerLogSummary {
  std::vector<std::uint32_t> startedPids;   // in order; the last one is the current sampler
  std::vector<std::string> fallbackLines;   // e.g. "source ... unusable (...), using tone"
  std::optional<std::string> lastExitLine;  // "exit reason=..." of the last sampler that ended
  // The kernel object name of the last channel a sampler could not create
  // ("channel unusable name=<prefix><kind>").
  std::optional<std::string> unusableChannel;
  // Why the last sampler that chose the server's devices by default found no
  // server ("default source=tone sink=none (no sound server: WHY)"), and
  // which of the two it chose so.
  std::optional<std::string> noServerWhy;
  bool sourceDefaulted = false;
  bool sinkDefaulted = false;
  // What the last sampler that started really uses ("start ... source=X sink=Y").
  std::string source;
  std::string sink;
};

// Whether a fallback line is about the source (else it is about a sink).
[[nodiscard]] bool isSourceFallback(const std::string& line);

[[nodiscard]] SamplerLogSummary readSamplerLog(const std::filesystem::path& path);

// The least and the most the sampler had queued of a playback context (its
// own queue, without what a sink holds) as it reported after each block it
// took ("play-in context=N bytes=B queued-ms=M"), in the log from byte
// `from` on; nullopt when it reported none.
struct QueueRange {
  std::uint32_t leastMs = 0;
  std::uint32_t mostMs = 0;
};
[[nodiscard]] std::optional<QueueRange> playQueueRange(const std::filesystem::path& path,
                                                       std::int64_t context, std::uintmax_t from);

}  // namespace audiohost
