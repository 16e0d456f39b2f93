// Reads a module log back into its entries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/work_folder.h"

namespace diag_test {

struct LogEntry {
  std::string stamp;  // "%a %b %d %H:%M:%S %Y:"
  std::string weekday;
  std::string month;
  int year = 0;
  std::string milliseconds;  // as written
  std::uint32_t processId = 0;
  std::uint32_t threadId = 0;
  std::string afterStamp;  // everything after "yyyy:" up to the next entry
  std::string text;        // everything after "[thread] " up to the next entry
};

// Entries start at their time stamp, wherever that is: a cut line has no end
// and the next entry follows on the same text line. The logs under test hold
// megabytes of another writer's fill: a stamp is looked for only around the
// "] [" between its process and thread ids, so the fill is passed over at
// the speed of a search for three bytes, not run through the expression.
inline std::vector<LogEntry> parseLog(const std::string& bytes) {
  static const std::regex stamp(
      R"(([A-Z][a-z]{2}) ([A-Z][a-z]{2}) \d{2} \d{2}:\d{2}:\d{2} (\d{4}):( (\d{1,3}) \[(\d+)\] \[(\d+)\] ))");
  // Around the separator: the stamp, milliseconds and a process id of up to
  // 20 digits before it, a thread id of up to 20 after it.
  constexpr std::size_t kBefore = 25 + 1 + 3 + 2 + 20;
  constexpr std::size_t kAfter = 3 + 20 + 2;
  struct Span {
    std::size_t start;      // of the time stamp
    std::size_t stampEnd;   // after "yyyy:"
    std::size_t textStart;  // after "[thread] "
  };
  std::vector<LogEntry> entries;
  std::vector<Span> spans;
  std::size_t from = 0;
  for (std::size_t separator = bytes.find("] [", from); separator != std::string::npos;
       separator = bytes.find("] [", std::max(from, separator + 1))) {
    const std::size_t windowStart = separator - std::min(separator - from, kBefore);
    const std::size_t windowEnd = std::min(bytes.size(), separator + kAfter);
    std::smatch match;
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(windowStart);
    if (!std::regex_search(begin, bytes.begin() + static_cast<std::ptrdiff_t>(windowEnd), match,
                           stamp)) {
      continue;
    }
    const std::size_t start = windowStart + static_cast<std::size_t>(match.position(0));
    LogEntry entry;
    entry.stamp =
        match.str(0).substr(0, static_cast<std::size_t>(match.length(0) - match.length(4)));
    entry.weekday = match[1];
    entry.month = match[2];
    entry.year = std::stoi(match[3]);
    entry.milliseconds = match[5];
    entry.processId = static_cast<std::uint32_t>(std::stoul(match[6]));
    entry.threadId = static_cast<std::uint32_t>(std::stoul(match[7]));
    entries.push_back(entry);
    spans.push_back({start, windowStart + static_cast<std::size_t>(match.position(4)),
                     start + static_cast<std::size_t>(match.length(0))});
    from = spans.back().textStart;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t end = i + 1 < spans.size() ? spans[i + 1].start : bytes.size();
    entries[i].afterStamp = bytes.substr(spans[i].stampEnd, end - spans[i].stampEnd);
    entries[i].text = bytes.substr(spans[i].textStart, end - spans[i].textStart);
  }
  return entries;
}

inline std::vector<LogEntry> readLog(const std::filesystem::path& path) {
  return parseLog(platform_test::readFile(path));
}

}  // namespace diag_test
