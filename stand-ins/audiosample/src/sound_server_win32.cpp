#include "sound_server.h"

namespace audiosample {

// No sound-server backend on Windows yet: the sampler keeps its tone and
// its WAV source and sinks.
std::unique_ptr<SoundServer> SoundServer::connect(SamplerLog& /*log*/, std::string& why,
                                                  std::chrono::milliseconds /*guard*/) {
  why = "no sound-server backend in this build";
  return nullptr;
}

}  // namespace audiosample
