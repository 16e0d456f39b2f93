#include "sampler_log.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace audiohost {

bool isSourceFallback(const std::string& line) { return line.rfind("source ", 0) == 0; }

SamplerLogSummary readSamplerLog(const std::filesystem::path& path) {
  SamplerLogSummary summary;
  std::ifstream file(path, std::ios::binary);
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "YYYY-MM-DD HH:MM:SS.mmm [<pid>] <text>"
    const std::size_t open = line.find(" [");
    const std::size_t close = line.find("] ", open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string text = line.substr(close + 2);
    if (text.rfind("start ", 0) == 0) {
      // "... source=<value> sink=<value>": values hold no " sink=".
      const std::size_t source = text.find(" source=");
      const std::size_t sink = text.rfind(" sink=");
      if (source != std::string::npos && sink != std::string::npos && sink > source) {
        summary.source = text.substr(source + 8, sink - source - 8);
        summary.sink = text.substr(sink + 6);
      }
      const unsigned long pid = std::strtoul(line.c_str() + open + 2, nullptr, 10);
      if (pid > 0 && pid <= UINT32_MAX)
        summary.startedPids.push_back(static_cast<std::uint32_t>(pid));
    } else if (text.rfind("default ", 0) == 0) {
      constexpr std::string_view kNoServer = "(no sound server: ";
      const std::size_t noServer = text.find(kNoServer);
      summary.sourceDefaulted = text.find(" source=") != std::string::npos;
      summary.sinkDefaulted = text.find(" sink=") != std::string::npos;
      summary.noServerWhy.reset();
      if (noServer != std::string::npos && text.back() == ')') {
        const std::size_t from = noServer + kNoServer.size();
        summary.noServerWhy = text.substr(from, text.size() - 1 - from);
      }
    } else if (text.rfind("channel unusable name=", 0) == 0) {
      summary.unusableChannel = text.substr(22);
    } else if (text.rfind("exit reason=", 0) == 0) {
      summary.lastExitLine = text;
    } else if (text.find("unusable") != std::string::npos ||
               text.find(" lost (") != std::string::npos) {
      // A source or sink it could not use (no sound server, a bad file),
      // replaced by the tone or by none.
      summary.fallbackLines.push_back(text);
    }
  }
  return summary;
}

std::optional<QueueRange> playQueueRange(const std::filesystem::path& path, std::int64_t context,
                                         std::uintmax_t from) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(from));
  const std::string prefix = "] play-in context=" + std::to_string(context) + " bytes=";
  constexpr std::string_view kQueued = " queued-ms=";
  std::optional<QueueRange> range;
  for (std::string line; std::getline(file, line);) {
    const std::size_t at = line.find(prefix);
    if (at == std::string::npos) continue;
    const std::size_t queued = line.find(kQueued, at + prefix.size());
    if (queued == std::string::npos) continue;
    const char* digits = line.c_str() + queued + kQueued.size();
    char* end = nullptr;
    const unsigned long ms = std::strtoul(digits, &end, 10);
    if (end == digits || ms > UINT32_MAX) continue;
    const auto value = static_cast<std::uint32_t>(ms);
    if (!range) range = QueueRange{value, value};
    range->leastMs = std::min(range->leastMs, value);
    range->mostMs = std::max(range->mostMs, value);
  }
  return range;
}

}  // namespace audiohost
