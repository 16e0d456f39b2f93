#include "default_devices.h"

#include <chrono>
#include <memory>

#include "platform/text/wide_text.h"
#include "sound_server.h"

namespace audiosample {

void chooseDefaultDevices(Options& options, SamplerLog& log) {
  if (!options.source.empty() && !options.sink.empty()) return;
  std::string why;
  // Only asked whether a server answers; the sampler connects again for its
  // streams.
  const bool reachable = SoundServer::connect(log, why, kDefaultServerGuard) != nullptr;
  const bool sourceDefault = options.source.empty();
  const bool sinkDefault = options.sink.empty();
  if (sourceDefault) options.source = reachable ? kSoundServerDevice : L"tone";
  if (sinkDefault) options.sink = reachable ? kSoundServerDevice : L"none";
  std::string line = "default";
  if (sourceDefault) line += " source=" + platform::toUtf8(options.source);
  if (sinkDefault) line += " sink=" + platform::toUtf8(options.sink);
  line += reachable ? " (the sound server's own)" : " (no sound server: " + why + ")";
  log.write(line);
}

}  // namespace audiosample
