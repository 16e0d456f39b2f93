// The engine's link to a sound server (PulseAudio's protocol, which PipeWire
// desktops also serve): the server's sources and sinks as device lists kept
// current by its subscription events, record streams that deliver 10 ms
// blocks and playback streams that take what the server asks for.
//
// Linux talks to the server through libpulse (sound_server_posix.cpp);
// Windows to its audio endpoints through WASAPI (sound_server_win32.cpp),
// where a device's name is its endpoint id and its description the
// endpoint's friendly name.
//
// Stream audio is always 44,100 Hz two-channel 16-bit: the server converts
// from and to the device's own format.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace audioengine {

// One source or sink as the server names it.
struct ServerDevice {
  std::uint32_t index = 0;  // the server's index; not stable across runs
  std::string name;         // stable: "alsa_input.usb-...", "acm_sink.monitor"
  std::string description;  // for people: "Monitor of Null Output"
};

// kDefaultChanged: the system's default output changed (Windows); `device`
// is the new default.
enum class DeviceChange { kAdded, kRemoved, kDefaultChanged };

// What the server reported: one device of one side came or went; `all` is
// that side's list once the change was applied.
struct ServerDeviceEvent {
  int side = 0;  // kInputSide (sources) or kOutputSide (sinks)
  DeviceChange change = DeviceChange::kAdded;
  ServerDevice device;
  std::vector<ServerDevice> all;
};

// Called on the server's own thread, which must not be blocked: it should
// only hand the event on (the engine queues it for its event thread).
using ServerEventSink = std::function<void(ServerDeviceEvent)>;

// A record stream from one source, connected when made. Made and ended by
// one capture stream; next() and interrupt() come from any thread while the
// server's thread fills it.
class ServerRecording {
 public:
  virtual ~ServerRecording() = default;
  // Waits until the server has delivered frameCount two-channel frames and
  // copies them out; false as soon as interrupt() was called (once per call),
  // and at once after the stream ended.
  virtual bool next(std::int16_t* frames, std::size_t frameCount) = 0;
  virtual void interrupt() = 0;
  // The server ended the stream (its device went away, the server quit).
  [[nodiscard]] virtual bool ended() = 0;
};

// A playback stream to one sink, connected when made. Made, written and
// ended by one output stream's threads, one at a time.
class ServerPlayback {
 public:
  virtual ~ServerPlayback() = default;
  // How many bytes (whole frames) the server takes now; 0 until it is ready.
  [[nodiscard]] virtual std::size_t writableBytes() = 0;
  virtual void write(const std::uint8_t* data, std::size_t length) = 0;
  // Bytes written that the server has not played yet.
  [[nodiscard]] virtual std::size_t heldBytes() = 0;
  // Waits until the server has played all that was written (even less than
  // it waits for before it starts), at most `limit`; false when it has not.
  virtual bool drain(std::chrono::milliseconds limit) = 0;
};

// One connection, owned by one engine (shared with its streams so the
// object outlives them). Entered by the engine's callers and its streams;
// its own thread runs the server's callbacks. After shutdown() every call
// returns nothing, so streams must be halted before it.
class SoundServer {
 public:
  virtual ~SoundServer() = default;
  // The side's devices in the server's order; any thread.
  [[nodiscard]] virtual std::vector<ServerDevice> devices(int side) = 0;
  // deviceName: a source (or sink) name, empty for the server's default.
  // Null after shutdown(). Never waits for the server to answer.
  [[nodiscard]] virtual std::unique_ptr<ServerRecording> record(const std::string& deviceName) = 0;
  [[nodiscard]] virtual std::unique_ptr<ServerPlayback> play(const std::string& deviceName) = 0;
  // Ends the server's thread and the connection; no event is reported after it.
  virtual void shutdown() = 0;
};

// Connects to the server that the environment names (PULSE_SERVER, or the
// user's session), lists its devices and subscribes to their changes, all
// within a short time limit. Null, with the reason in `why`, when no server
// answers. `events` receives every later change.
[[nodiscard]] std::shared_ptr<SoundServer> connectSoundServer(ServerEventSink events,
                                                              std::string& why);

}  // namespace audioengine
