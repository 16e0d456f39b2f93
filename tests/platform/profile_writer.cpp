// Child process of the profile tests: writes the keys <prefix>0, <prefix>1, ...
// (value: the index) into section [S] of an INI file, one call per key, and
// after each successful call records in a progress file how many are done.
//
//   profile_writer <ini path> <prefix> <count> <progress path or ->
//
// The words are split on spaces from the whole command line, so the paths
// must not contain spaces. Exit code 0 when every write succeeded.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/profile.h"
#include "platform/text/wide_text.h"
#include "support/command_line_words.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words = platform_test::commandLineWords(argc, argv);
  if (words.size() != 5) {
    std::fprintf(stderr,
                 "usage: profile_writer <ini path> <prefix> <count> <progress path or ->\n");
    return 2;
  }
  const std::wstring ini = platform::fromUtf8(words[1]);
  const std::string& prefix = words[2];
  const int count = std::stoi(words[3]);
  std::FILE* progress = words[4] == "-" ? nullptr : std::fopen(words[4].c_str(), "wb");

  int failures = 0;
  for (int i = 0; i < count; ++i) {
    if (!platform::writePrivateProfileString("S", prefix + std::to_string(i), std::to_string(i),
                                             ini)
             .ok()) {
      ++failures;
      continue;
    }
    if (progress != nullptr) {
      // One write of fixed width: a reader sees the old count or the new one.
      std::rewind(progress);
      std::fprintf(progress, "%010d", i + 1);
      std::fflush(progress);
    }
  }
  if (progress != nullptr) std::fclose(progress);
  return failures == 0 ? 0 : 1;
}
