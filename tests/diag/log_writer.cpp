// Child process of the log tests: opens its own logger on a log file, waits
// until a gate file exists (so that several children start writing at the
// same moment), then writes the lines "tag=<tag> line=<i> <payload>" for i
// from 0 to count - 1.
//
//   log_writer <log path> <tag> <count> <gate path>
//
// The words are split on spaces from the whole command line, so the paths
// must not contain spaces. Exit code 0 when the log opened.
#include <cstdio>
#include <string>
#include <vector>

#include "diag/module_log.h"
#include "platform/files/file_system.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "support/command_line_words.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words = platform_test::commandLineWords(argc, argv);
  if (words.size() != 5) {
    std::fprintf(stderr, "usage: log_writer <log path> <tag> <count> <gate path>\n");
    return 2;
  }
  diag::ModuleLogger logger;
  if (!logger.open(platform::fromUtf8(words[1]))) return 1;
  const std::wstring tag = platform::fromUtf8(words[2]);
  const int count = std::stoi(words[3]);
  const std::wstring gate = platform::fromUtf8(words[4]);
  while (!platform::fileExists(gate)) platform::sleepMs(1);
  const std::wstring payload(60, L'p');
  for (int line = 0; line < count; ++line) {
    const diag::PackedFormatArgs<std::wstring, int, std::wstring> args(tag, line, payload);
    logger.write(0, L"tag=%s line=%d %s", args.args());
  }
  return 0;
}
