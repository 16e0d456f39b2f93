// A stand-in host for the sampler tests: a process the tests start and kill,
// so that a sampler watching it sees its host go.
//
// Command line (argv[0], no spaces, so that Windows keeps it one word): "sleep_<ms>" sleeps that
// long and exits 0.
#include <cstdlib>
#include <string_view>

#include "platform/clock.h"

int main(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return 2;
  const std::string_view commandLine = argv[0];
  constexpr std::string_view kSleep = "sleep_";
  if (!commandLine.starts_with(kSleep)) return 2;
  const long milliseconds = std::strtol(argv[0] + kSleep.size(), nullptr, 10);
  if (milliseconds <= 0 || milliseconds > 600'000) return 2;
  platform::sleepMs(static_cast<std::uint32_t>(milliseconds));
  return 0;
}
