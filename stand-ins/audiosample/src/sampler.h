// The sampler: serves the action and buffer request pairs of one host,
// captures audio for every capturing context into the input data channel
// (or sends heartbeats), plays what arrives on the output channels at real
// time into its sink, and ends when its host has gone.
//
// Threads: the main thread (run) watches the host, which the servers open
// from the requests (hostMutex_); one thread serves the
// action pair, one the buffer pair, one writes capture blocks, one reads
// and plays the output channels. stateMutex_ guards the context tables, the
// settings and each playback context's queue and sink; it is never held
// while waiting on another process's mutex. The channels are made before
// the threads start and live until they have ended.
//
// With a sound server, its own thread fills the capture stream's ring and
// drains each playback stream's staging ring (sound_server.h): the capture
// thread waits on the ring, not on the server, and its rounds follow the
// device's clock; the playback thread tops the staging ring up from the
// context's queue. Nothing here waits for the server while holding
// stateMutex_.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_pattern.h"
#include "ipc/channels.h"
#include "ipc/named_objects.h"
#include "ipc/protocol.h"
#include "options.h"
#include "sampler_log.h"
#include "settings.h"
#include "sound_server.h"
#include "wav_file.h"

namespace audiosample {

class Sampler {
 public:
  static constexpr std::uint32_t kSampleRate = 44'100;
  static constexpr std::uint32_t kBytesPerFrame = 4;  // two channels of 16 bits
  static constexpr std::uint32_t kBytesPerSecond = kSampleRate * kBytesPerFrame;
  static constexpr std::size_t kBlockFrames = 441;  // 10 ms
  static constexpr std::size_t kBlockBytes = kBlockFrames * kBytesPerFrame;
  static constexpr std::size_t kMaximumCaptureContexts = 64;
  static constexpr std::size_t kMaximumPlaybackContexts = 16;
  static constexpr std::size_t kMaximumQueuedBytes = 2 * kBytesPerSecond;  // 2 s
  static constexpr std::uint32_t kHeartbeatMs = 250;
  static_assert(kHeartbeatMs < ipc::kSilenceLimitMs, "a heartbeat must come before a relaunch");
  static constexpr std::uint32_t kNoHostExitMs = 60'000;

  Sampler(Options options, SamplerLog& log);
  ~Sampler();
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // Runs until the host has gone; returns the process exit code.
  int run();

 private:
  struct CaptureContext {
    std::uint64_t sequence = 0;
    double phase = 0;                // tone: radians
    std::size_t sourcePosition = 0;  // wav: byte offset into the source
  };
  struct PlaybackContext {
    std::int64_t context = 0;
    std::int32_t startValue = 0;
    std::unique_ptr<ipc::OutputTransferChannel> channel;  // read by the playback thread only
    // Guarded by stateMutex_:
    std::deque<std::byte> queue;
    std::unique_ptr<WavWriter> sink;
    std::unique_ptr<PlaybackStream> device;  // the sound server's stream, if any
    std::chrono::steady_clock::time_point playedUntil;
    bool stopped = false;
    bool mutexHeld = false;    // playback thread only (fault)
    bool deviceTried = false;  // playback thread only
  };
  struct Answer {
    std::uint8_t result = 0;
    std::int32_t value = 0;
  };

  void serve(const ipc::ActionRequestChannel& request, const ipc::ActionResponseChannel& response,
             bool bufferPair);
  void noteHost(std::uint32_t processId);
  Answer dispatch(const ipc::ActionRequest& request, bool bufferPair);
  void captureLoop(std::promise<void>& raised);  // set once its priority is logged
  void playbackLoop();
  void playOut(PlaybackContext& playback, std::chrono::steady_clock::time_point now);
  void readOutput(PlaybackContext& playback);
  void loadSettings(std::uint32_t uidLow);
  std::vector<std::byte> nextAudio(std::int64_t context, CaptureContext& state,
                                   const std::vector<std::byte>* deviceBlock);
  void openPlaybackDevices(const std::vector<std::shared_ptr<PlaybackContext>>& open);
  void writeAudioBlock(std::int64_t context, std::span<const std::byte> audio,
                       std::span<const std::byte> record);
  void writeMalformedBlock(MalformedBlock kind, std::int64_t context,
                           std::span<const std::byte> audio);
  void writeHeartbeat();
  [[nodiscard]] std::uint32_t msSinceStart() const;
  [[noreturn]] void exitForFault(const std::string& reason);

  Options options_;
  SamplerLog& log_;
  std::wstring prefix_;
  std::optional<WavAudio> sourceAudio_;
  std::wstring sinkFolder_;                       // empty: no sink
  std::unique_ptr<SoundServer> soundServer_;      // made by run() before the threads
  std::unique_ptr<CaptureStream> captureDevice_;  // capture thread only, once started
  bool soundServerSink_ = false;                  // set by run() before the threads
  std::string sinkDevice_;                        // empty: the server's default sink
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

  std::unique_ptr<ipc::ActionRequestChannel> actionRequest_;
  std::unique_ptr<ipc::ActionResponseChannel> actionResponse_;
  std::unique_ptr<ipc::ActionRequestChannel> bufferRequest_;
  std::unique_ptr<ipc::ActionResponseChannel> bufferResponse_;
  std::unique_ptr<ipc::InputDataChannel> inputData_;  // written by the capture thread only
  std::int32_t nextSlot_ = 0;                         // capture thread only
  CapturePlan capturePlan_;                           // capture thread only; set by run() before it
  std::size_t nextMalformed_ = 0;                     // capture thread only

  std::mutex stateMutex_;
  std::map<std::int64_t, CaptureContext> capturing_;                  // guarded
  std::map<std::int64_t, std::shared_ptr<PlaybackContext>> playing_;  // guarded
  AudioSettings settings_;                                            // guarded
  std::optional<std::int64_t> linkContext_;                           // guarded

  std::atomic<bool> stop_{false};
  std::atomic<bool> hung_{false};
  std::atomic<std::uint64_t> answered_{0};
  // The host named by the requests; run() takes newHost_ and watches it.
  std::mutex hostMutex_;
  std::uint32_t hostPid_ = 0;  // guarded by hostMutex_
  ipc::KernelHandle newHost_;  // guarded by hostMutex_
  bool hostGone_ = false;      // guarded by hostMutex_
  std::vector<std::thread> threads_;
};

}  // namespace audiosample
