// The sampler: serves the action and buffer request pairs of one host,
// captures audio for every capturing context into the input data channel
// (or sends heartbeats), plays what arrives on the output channels at real
// time into its sink, and ends when its host has gone. One class across files
// by concern: sampler.cpp (start, request servers, actions, end),
// sampler_capture.cpp, sampler_playback.cpp and sampler_faults.cpp.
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
#include "ipc/sequence_record.h"
#include "options.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"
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

  using Clock = std::chrono::steady_clock;
  // How long a wait lasts where it cannot be woken (no wake event was
  // made), or after a wait that failed.
  static constexpr std::uint32_t kRequestPollMs = 20;
  static_assert(kRequestPollMs < ipc::kAnswerLimitMs / 10,
                "no request may wait on a poll long enough to miss the host's limit");

  // The fault state of the capture thread, kept by captureLoop.
  struct CaptureFaultState {
    bool holdingInputMutex = false;
    std::unique_ptr<ipc::MutexLock> heldForever;  // kept until the process ends
  };

  [[nodiscard]] static std::string narrow(const std::wstring& text);
  [[nodiscard]] static std::uint32_t msOfAudio(std::size_t bytes);
  // The service's side lets data pass when a channel's mutex could not be
  // made; the sampler, which makes the objects before its host opens them,
  // does not serve a channel that lacks any of its objects.
  template <class Layout>
  [[nodiscard]] static bool usable(const ipc::SignalledChannel<Layout>& channel) {
    return !channel.bytes().empty() && channel.eventHandle() != nullptr;
  }
  template <class Layout>
  [[nodiscard]] static bool usable(const ipc::LockedChannel<Layout>& channel) {
    return !channel.bytes().empty() && channel.eventHandle() != nullptr &&
           channel.mutexHandle() != nullptr;
  }

  // run()'s steps, in order (sampler.cpp). Each open step returns what the
  // start line says of the source or sink.
  [[nodiscard]] std::string openWavSource();
  [[nodiscard]] std::string connectSoundServer();  // why there is none, if one was wanted
  void openDeviceSource(const std::string& serverWhy, std::string& sourceText);
  [[nodiscard]] std::string openSink(const std::string& serverWhy);
  [[nodiscard]] bool makeChannels();
  void startThreads();
  [[nodiscard]] std::string watchHost();  // returns the exit reason
  void stopThreads();
  void wakeEveryThread();  // sets stop_ and every wake event

  // The request servers and the actions (sampler.cpp).
  void serve(const ipc::ActionRequestChannel& request, const ipc::ActionResponseChannel& response,
             const ipc::SharedMemory* numbers, bool bufferPair);
  void noteHost(std::uint32_t processId);
  Answer dispatch(const ipc::ActionRequest& request, bool bufferPair);
  void loadSettings(std::uint32_t uidLow) REQUIRES(stateMutex_);

  // Capture (sampler_capture.cpp).
  void captureLoop(std::promise<void>& raised);  // set once its priority is logged
  // No context to capture for (and no fault that keeps the rounds' timing).
  [[nodiscard]] bool captureIdle();
  std::vector<std::byte> nextAudio(std::int64_t context, CaptureContext& state,
                                   const std::vector<std::byte>* deviceBlock) REQUIRES(stateMutex_);
  // One block into the next slot, numbered in the sequence record when the
  // host reads one; the event is set unless `signal` is false.
  void writeAudioBlock(std::int64_t context, std::span<const std::byte> audio,
                       std::span<const std::byte> record, std::uint64_t contextNumber,
                       bool signal = true);
  // Under the input mutex: the block just written into `slot` is numbered
  // (a contextNumber of 0: the slot holds no numbered block any more).
  void numberSlot(std::int32_t slot, std::uint64_t contextNumber);
  void writeHeartbeat();

  // Playback (sampler_playback.cpp). The first two under stateMutex_.
  Answer startPlayback(std::int64_t context, std::int32_t startValue) REQUIRES(stateMutex_);
  void stopPlayback(std::int64_t context) REQUIRES(stateMutex_);
  void playbackLoop();
  void playOut(PlaybackContext& playback, Clock::time_point now);
  void readOutput(PlaybackContext& playback);
  void openPlaybackDevices(const std::vector<std::shared_ptr<PlaybackContext>>& open);

  // Fault injection (sampler_faults.cpp), one hook per place in the flow.
  void applyFaults();  // at start: the once-marker, the capture plan, a hang from the start
  void exitIfFaultOnAction(const ipc::ActionRequest& request);
  [[nodiscard]] bool leftUnansweredByFault(const ipc::ActionRequest& request);
  void delayAnswerIfFaultAsks();
  void endOrHangIfFaultAsks(std::uint64_t answered);
  [[nodiscard]] bool roundTakenByFault(CaptureFaultState& state);  // true: skip the round
  void writeMalformedBlock(MalformedBlock kind, std::int64_t context,
                           std::span<const std::byte> audio);
  bool holdOutputMutexesIfFaultAsks(const std::vector<std::shared_ptr<PlaybackContext>>& open,
                                    std::vector<std::unique_ptr<ipc::MutexLock>>& heldForever);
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

  // Made by run() before the threads; inputData is written by the capture
  // thread only.
  std::unique_ptr<ipc::SamplerChannels> channels_;
  // The host's request number records (only when it set a launch token):
  // each answer echoes the number of the request it answers.
  std::unique_ptr<ipc::SharedMemory> actionNumbers_;
  std::unique_ptr<ipc::SharedMemory> bufferNumbers_;
  std::int32_t nextSlot_ = 0;      // capture thread only
  CapturePlan capturePlan_;        // capture thread only; set by run() before it
  std::size_t nextMalformed_ = 0;  // capture thread only
  // Only when the host set a launch token: made by run() before the
  // threads, written by the capture thread under the input mutex.
  std::unique_ptr<ipc::SharedMemory> sequenceMemory_;
  ipc::InputSequenceRecord sequence_;

  platform::Mutex stateMutex_;
  std::map<std::int64_t, CaptureContext> capturing_ GUARDED_BY(stateMutex_);
  std::map<std::int64_t, std::shared_ptr<PlaybackContext>> playing_ GUARDED_BY(stateMutex_);
  AudioSettings settings_ GUARDED_BY(stateMutex_);
  std::optional<std::int64_t> linkContext_ GUARDED_BY(stateMutex_);

  std::atomic<bool> stop_{false};
  // Unnamed events that end each thread's wait, so that none waits with a
  // time limit for nothing: stop (all), a change of the playing contexts
  // (playbackWake_), a capture context started (captureWake_), a host noted
  // (hostWake_). Made before the threads start; null if the system had
  // none, when the waits fall back to their old time limits.
  const ipc::KernelHandle actionWake_{platform::createUnnamedEvent()};
  const ipc::KernelHandle bufferWake_{platform::createUnnamedEvent()};
  const ipc::KernelHandle playbackWake_{platform::createUnnamedEvent()};
  const ipc::KernelHandle captureWake_{platform::createUnnamedEvent()};
  const ipc::KernelHandle hostWake_{platform::createUnnamedEvent()};
  std::atomic<bool> hung_{false};
  std::atomic<std::uint64_t> answered_{0};
  // The host named by the requests; run() takes newHost_ and watches it.
  platform::Mutex hostMutex_;
  std::uint32_t hostPid_ GUARDED_BY(hostMutex_) = 0;
  ipc::KernelHandle newHost_ GUARDED_BY(hostMutex_);
  bool hostGone_ GUARDED_BY(hostMutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace audiosample
