// For the child programs of the tests: the words of the whole command line.
// The process launcher hands a Linux child its command line as one argument
// (argv[0]), Windows splits it; both come back as the words between spaces,
// so the children's arguments must not contain spaces.
#pragma once

#include <string>
#include <vector>

namespace platform_test {

inline std::vector<std::string> commandLineWords(int argc, char** argv) {
  std::string commandLine;
  for (int i = 0; i < argc; ++i) {
    if (i != 0) commandLine += ' ';
    commandLine += argv[i];
  }
  std::vector<std::string> words;
  for (std::size_t start = 0; start < commandLine.size();) {
    const std::size_t end = commandLine.find(' ', start);
    const std::size_t stop = end == std::string::npos ? commandLine.size() : end;
    if (stop > start) words.push_back(commandLine.substr(start, stop - start));
    start = stop + 1;
  }
  return words;
}

}  // namespace platform_test
