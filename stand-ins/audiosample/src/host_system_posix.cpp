#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "host_system.h"
#include "platform/text/wide_text.h"

namespace audiosample {

std::vector<std::wstring> commandLineWords(int argc, char** argv) {
  std::vector<std::wstring> words;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) words.push_back(platform::fromUtf8(argv[i]));
  // The module's createProcess hands the whole command line over as argv[0];
  // split it as Windows would, so both platforms take the same options.
  if (words.size() == 1 && words[0].find(L' ') != std::wstring::npos) {
    words = splitCommandLine(words[0]);
  }
  return words;
}

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
  const char* value = std::getenv(platform::toUtf8(name).c_str());
  if (value == nullptr) return std::nullopt;
  return platform::fromUtf8(value);
}

void killSelfHard() {
  ::kill(::getpid(), SIGKILL);
  std::_Exit(3);  // not reached
}

}  // namespace audiosample
