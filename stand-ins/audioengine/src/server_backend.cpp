/*
 * Turns two environment settings into a connection, a served flag per side and an optional device
 * name, then picks a device for each new stream from them. The device list is asked for again at
 * each pick, so a choice follows devices that come and go.
 */
#include "server_backend.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "devices.h"

namespace audioengine {

namespace {

// Tells an unset or empty variable from an explicit "pulse", which serverDeviceSetting() both
// turns into an empty string.
bool leftToDefault(const char* variable) {
  const char* setting = std::getenv(variable);
  return setting == nullptr || *setting == '\0';
}

}  // namespace

std::optional<std::string> serverDeviceSetting(const char* variable) {
  const char* setting = std::getenv(variable);
  const std::string_view text = setting != nullptr ? setting : "";
  if (text.empty() || text == "pulse") return std::string();
  if (text.starts_with("pulse:")) return std::string(text.substr(6));
  return std::nullopt;
}

ServerBackend backendFromEnvironment(ServerEventSink events) {
  const std::optional<std::string> source = serverDeviceSetting("AUDIOENGINE_SOURCE");
  const std::optional<std::string> sink = serverDeviceSetting("AUDIOENGINE_SINK");
  ServerBackend backend;
  // With both sides set to something else, no connection is tried at all.
  if (!source && !sink) return backend;
  std::string why;
  backend.connection = connectSoundServer(std::move(events), why);
  if (backend.connection == nullptr) {
    // Only a server that was named is missed; a default quietly stays the tone.
    const bool named = (source && !leftToDefault("AUDIOENGINE_SOURCE")) ||
                       (sink && !leftToDefault("AUDIOENGINE_SINK"));
    if (!named) return backend;
    std::fprintf(stderr, "AudioEngine: no sound server (%s); playing the tone instead\n",
                 why.c_str());
    return backend;
  }
  const std::optional<std::string>* settings[2] = {&source, &sink};
  for (const int side : {kInputSide, kOutputSide}) {
    const std::optional<std::string>& setting = *settings[ServerBackend::sideIndex(side)];
    if (!setting) continue;
    backend.serves[ServerBackend::sideIndex(side)] = true;
    // An empty name means the server's default and needs no match in the list.
    bool known = setting->empty();
    for (const ServerDevice& device : backend.connection->devices(side)) {
      known = known || device.name == *setting;
    }
    if (known) {
      backend.namedDevice[ServerBackend::sideIndex(side)] = *setting;
    } else {
      // The side stays served; its namedDevice stays empty, which selects the default.
      std::fprintf(stderr, "AudioEngine: the sound server has no %s \"%s\"; using its default\n",
                   side == kInputSide ? "source" : "sink", setting->c_str());
    }
  }
  return backend;
}

std::string chosenServerDevice(const ServerBackend& backend, int side,
                               const chatmic::AudioDeviceId& selected) {
  if (!backend.servesSide(side)) return {};
  const std::string& named = backend.namedDevice[ServerBackend::sideIndex(side)];
  bool namedPresent = false;
  for (const ServerDevice& device : backend.connection->devices(side)) {
    // A selected device wins at once, even if the named one came earlier in the list.
    if (serverDeviceInfo(side, device).id == selected) return device.name;
    namedPresent = namedPresent || device.name == named;
  }
  // A named device that has since disappeared falls back to the default instead of being requested
  // by a stale name.
  return namedPresent ? named : std::string();
}

}  // namespace audioengine
