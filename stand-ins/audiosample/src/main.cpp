// audiosample: the sampler process of the audio acquisition service. See
// README.md beside this folder for its command line, environment and log.
#include <cstdio>
#include <utility>

#include "default_devices.h"
#include "host_system.h"
#include "options.h"
#include "process_signals.h"
#include "sampler.h"
#include "sampler_log.h"

int main(int argc, char** argv) {
  using namespace audiosample;
  keepWriteFailuresAsErrors();
  std::string error;
  const std::optional<Options> options =
      parseOptions(commandLineWords(argc, argv), environmentVariable, error);
  if (options && options->help) {
    std::fputs(usageText(), stdout);
    return 0;
  }
  SamplerLog log;
  // Even options that cannot be understood leave their reason in the log.
  std::wstring logPath =
      options ? options->logPath : environmentVariable(L"AUDIOSAMPLE_LOG").value_or(L"");
  if (logPath.empty()) logPath = SamplerLog::defaultPath();
  if (!log.open(logPath)) std::fputs("audiosample: cannot open its log file\n", stderr);
  if (!options) {
    log.write("refused to start: " + error);
    log.write("exit reason=options");
    std::fprintf(stderr, "audiosample: %s\n%s", error.c_str(), usageText());
    return 2;
  }
  Options chosen = *options;
  chooseDefaultDevices(chosen, log);
  Sampler sampler(std::move(chosen), log);
  return sampler.run();
}
