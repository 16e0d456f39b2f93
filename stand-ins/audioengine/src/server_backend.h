// What an engine uses of a sound server: the connection (null when the
// engine plays its tone and WAV files), which sides it serves and the
// devices the environment names. AUDIOENGINE_SOURCE=pulse[:<source>] makes
// the server's sources the input devices and capture read from them;
// AUDIOENGINE_SINK=pulse[:<sink>] does the same for sinks and output streams.
// A side the environment leaves unset is the server's too when one answers
// (else the tone, or silence); tone, wav: and none keep it off the server.
// Filled by the engine's constructor before the engine is handed out, then
// only read (from any thread).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "audioengine/engine_test_hooks.h"
#include "chatmic/audio_engine.h"
#include "sound_server.h"

namespace audioengine {

struct ServerBackend {
  std::shared_ptr<SoundServer> connection;
  std::array<bool, 2> serves{};            // by side (kInputSide, kOutputSide)
  std::array<std::string, 2> namedDevice;  // by side; empty: the server's default

  [[nodiscard]] bool servesSide(int side) const {
    return connection != nullptr && serves[sideIndex(side)];
  }
  [[nodiscard]] static std::size_t sideIndex(int side) { return side == kOutputSide ? 1 : 0; }
};

// "pulse" or unset gives "" (the server's default), "pulse:<name>" gives the
// name; anything else nullopt.
[[nodiscard]] std::optional<std::string> serverDeviceSetting(const char* variable);

// Connects when the environment asks for the server on either side, or
// leaves a side to the default. Where none answers, says so on stderr if the
// server was named, and hands back an empty backend: the engine then keeps
// its tone. events receives the server's device changes.
[[nodiscard]] ServerBackend backendFromEnvironment(ServerEventSink events);

// The device a new stream of `side` uses: the selected one when it is one of
// the server's, else the one the environment names when the server has it,
// else the server's default ("").
[[nodiscard]] std::string chosenServerDevice(const ServerBackend& backend, int side,
                                             const chatmic::AudioDeviceId& selected);

}  // namespace audioengine
