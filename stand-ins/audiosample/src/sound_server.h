// Capture from and playback to a sound server (PulseAudio, or PipeWire
// through pipewire-pulse). Every stream carries the sampler's own format,
// 44,100 Hz two-channel 16-bit little-endian; the server converts from and
// to the device's format.
//
// Playback: the server's own thread runs its callbacks; they only copy
// between the server and a ByteRing per stream (and log), so the playback
// thread never waits for the server: it writes the ring, and any thread
// reads figures the callbacks publish. Building and ending a stream takes
// the server's loop lock for a moment (no round trip is awaited there).
// Capture: the capture thread waits in nextBlock() for the source's audio
// (on Linux it reads the server's connection itself, see
// sound_server_posix.cpp; on Windows a stream thread of its own fills a
// ring); openCapture() waits for the server at start.
//
// One implementation per platform: sound_server_posix.cpp (libpulse) and
// sound_server_win32.cpp (WASAPI in shared mode).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "sampler_log.h"

namespace audiosample {

// One capture stream from a source. Made before the capture thread starts
// and ended after it; the capture thread is its only reader, and wake() may
// come from any thread.
class CaptureStream {
 public:
  static constexpr std::size_t kFragmentBytes = 1'764;  // 10 ms asked of the server
  virtual ~CaptureStream() = default;
  // Waits up to `guard` for a whole block (block.size() bytes) and takes it;
  // false when none came in time, wake() was called (also before this
  // call), or the stream has failed.
  virtual bool nextBlock(std::span<std::byte> block, std::chrono::milliseconds guard) = 0;
  // Any thread: ends the capture thread's wait in nextBlock() now, or its
  // next one (a context started, the threads stop).
  virtual void wake() = 0;
  // While paused (no context captures) the source may deliver nothing, so
  // that an idle sampler is not woken by it; after a pause the first block
  // is audio from after it. A backend may go on delivering.
  virtual void pause(bool paused) = 0;
  // Why the stream ended (the server went, the source vanished); nullopt
  // while it runs.
  [[nodiscard]] virtual std::optional<std::string> failure() const = 0;
  // Bytes the server delivered that found the ring full since the last
  // call (the reader fell behind; the oldest audio was dropped).
  virtual std::size_t takeOverrunBytes() = 0;
};

// One playback stream to a sink, for one playing context. The playback
// thread writes it; any thread may ask what it holds.
class PlaybackStream {
 public:
  // What the server is asked to hold: 40 ms, refilled in 10 ms requests.
  static constexpr std::size_t kServerTargetBytes = 7'056;
  static constexpr std::size_t kRequestBytes = 1'764;
  // What waits on the sampler's side for the server's next request.
  static constexpr std::size_t kStagingTargetBytes = 3'528;  // 20 ms
  virtual ~PlaybackStream() = default;
  // Bytes the staging ring takes now without going past its target.
  [[nodiscard]] virtual std::size_t room() const = 0;
  virtual void write(std::span<const std::byte> audio) = 0;
  // Audio written and not yet played: the staging ring, what the server
  // holds in its buffer and what its sink holds.
  [[nodiscard]] virtual std::size_t heldBytes() const = 0;
  [[nodiscard]] virtual std::optional<std::string> failure() const = 0;
};

// A connection to the server. Owned by the sampler; its streams may outlive
// it (each keeps the connection's loop alive).
class SoundServer {
 public:
  virtual ~SoundServer() = default;

  // Connects to the server the environment names (PULSE_SERVER) or the
  // session's default, waiting at most `guard`; nullptr with `why` when none
  // answers.
  [[nodiscard]] static std::unique_ptr<SoundServer> connect(SamplerLog& log, std::string& why,
                                                            std::chrono::milliseconds guard);

  // "server=<address> version=<protocol>" for the log.
  [[nodiscard]] virtual std::string description() const = 0;
  // A capture stream from the source (empty: the server's default), once
  // the server has accepted it; nullptr with `why` otherwise.
  [[nodiscard]] virtual std::unique_ptr<CaptureStream> openCapture(
      const std::string& source, std::string& why, std::chrono::milliseconds guard) = 0;
  // A playback stream to the sink (empty: the server's default), named
  // after `label` on the server. It starts at once and reports a later
  // refusal through failure(); nullptr with `why` when it cannot be made.
  [[nodiscard]] virtual std::unique_ptr<PlaybackStream> openPlayback(const std::string& sink,
                                                                     const std::string& label,
                                                                     std::string& why) = 0;
};

}  // namespace audiosample
