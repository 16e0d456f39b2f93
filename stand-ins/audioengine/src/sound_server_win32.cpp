// The Windows build has no sound server backend: the engine keeps its tone
// and WAV sources there.
#include "sound_server.h"

namespace audioengine {

std::shared_ptr<SoundServer> connectSoundServer(ServerEventSink, std::string& why) {
  why = "this Windows build has no sound server backend";
  return nullptr;
}

}  // namespace audioengine
