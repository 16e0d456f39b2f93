// kelvAudioAcquisition: the audio acquisition service, one per instance type
// (see module/acquisition_registry.h). It keeps the wanted state of the
// capture ("MIC") and playback ("SOUND") contexts, launches and supervises a
// separate sampler process, commands it through action channels in named
// shared memory, receives its captured audio on a capture thread of its own
// and sends playback audio to it through one output channel per playing
// context.
//
// One class, several files, each opening with what it owns, which threads
// enter it and which locks it takes:
//   audio_acquisition.cpp    construction, init, unInit, settings, device lists
//   context_control.cpp      the six context operations and the context tables
//   sampler_supervision.cpp  _startModule, _restartContext, updateConfig, relaunch
//   sampler_launch.cpp       _spawn_helper: executable copy, command line, process
//   capture_thread.cpp       the capture thread: receive, emit, watch, relaunch
//   action_exchange.cpp      REQ/BufferREQ and the four action channels
//   playback_channels.cpp    output channel slots, sendSoundData, getPlayingBuffer
//
// Threads: any host thread calls the interface; the capture thread reads the
// flags and, after the sampler died or fell silent, takes all four locks and
// relaunches. Locks: see ServiceLocks; each field names the lock that guards it.
//
// The sampler's process and main thread handles belong to its launch
// (launched_sampler.h), which the service, the capture thread serving it and
// any exchange waiting on it share; closing them never ends the process, and
// neither does unInit: the next init may use it again. A sampler the capture
// thread has given up on is ended before the relaunch, and unloading the
// library ends the sampler it started.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/capture_reader.h"
#include "acquisition/channel_types.h"
#include "acquisition/launched_sampler.h"
#include "acquisition/owed_answer.h"
#include "acquisition/service_limits.h"
#include "acquisition/service_locks.h"
#include "acquisition/status_publisher.h"
#include "audiochatmic/audio_acquisition.h"
#include "audiochatmic/audio_chat_mic.h"
#include "clientcommon/sigslot.h"
#include "ipc/blocks.h"
#include "ipc/named_objects.h"
#include "platform/objects/kernel_objects.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"
#include "platform/time/clock.h"

namespace acquisition {

inline constexpr int kOutputChannelSlots = 16;
inline constexpr std::size_t kMaxSoundDataBytes = ipc::OutputTransferBlock::kDataCapacity;

class AudioAcquisitionTestAccess;
struct CaptureSession;

class kelvAudioAcquisition final : public sigslot::has_slots,
                                   public audiochatmic::IAudioAcquisition {
 public:
  explicit kelvAudioAcquisition(std::int32_t instanceType);
  ~kelvAudioAcquisition() override;
  kelvAudioAcquisition(const kelvAudioAcquisition&) = delete;
  kelvAudioAcquisition& operator=(const kelvAudioAcquisition&) = delete;

  // IAudioAcquisition, in slot order.
  void init(std::int64_t uid) override;
  void unInit() override;
  bool startMIc(bool bWithKalaOk, std::int64_t context) override;
  bool stopMIc(std::int64_t context) override;
  bool isStaringMic(std::int64_t context) override;
  bool startSound(std::int64_t context, std::int32_t startValue) override;
  bool stopSound(std::int64_t context) override;
  bool isStaringSound(std::int64_t context) override;
  bool sendSoundData(const std::string& data, std::int64_t context) override;
  audiochatmic::AudioDeviceList enumInputDevices() override;
  audiochatmic::AudioDeviceList enumOutputDevices() override;
  void updateConfig() override;
  std::int32_t getPlayingBuffer(std::int64_t context) override;
  void setAECEnabled(bool enabled) override;
  void setMicEnhance(bool enabled) override;
  void setOutPutVoiceValue(std::uint32_t value) override;
  void setInputVoiceValue(std::uint32_t value) override;
  void setInPutMute(bool mute) override;
  void setOutPutMute(bool mute) override;
  bool getCaptureCounts(std::int64_t context, audiochatmic::CaptureCounts* counts) override;

  // At unload: ends the capture thread (on Linux it waits for it, bounded;
  // on Windows the thread keeps the library loaded until it has left), then
  // ends the sampler this service launched and closes every channel, since
  // nothing can reach them once the library is gone.
  void releaseForUnload();

 private:
  friend class AudioAcquisitionTestAccess;
  struct ChannelPair;

  // context_control.cpp
  bool _startMIc(std::int64_t context);
  bool _stopMIc(std::int64_t context, bool bUpdateState);
  bool _startSound(std::int64_t context, std::int32_t startValue);
  bool _stopSound(std::int64_t context, bool bUpdateState);
  void _setInPutConextRunningState(std::int64_t context, int state)
      REQUIRES(locks_.inputContextLock);
  void _setOutPutConextRunningState(std::int64_t context, int state)
      REQUIRES(locks_.outputContextLock);
  bool contextFitsInstanceType(std::int64_t context) const;
  // The context a start operation is starting: its own launch replays every
  // other wanted context, and the start then sends its own action itself.
  struct OwnStart {
    ContextTable table;
    std::int64_t context;
  };
  // A start operation's launch when it found no sampler running (another
  // thread's launch is waited for within the call's limit): every wanted
  // context but its own is replayed into the new one. True when both
  // happened.
  bool launchAndReplay(const OwnStart& own);
  // Its "table busy" line and false: a context lock could not be had
  // within the call's limit.
  bool tableBusy(const wchar_t* operation);

  // sampler_supervision.cpp
  bool _startModule(bool bWaitThreadExit);
  // _startModule between its entry and end lines: true only when a new
  // sampler answered the start-up action. Its steps, in their order, run
  // under launchLock; retryOnFailure: a start's launch, tried again while
  // contexts are wanted.
  bool bringUpSampler(bool bWaitThreadExit);
  // Every context stopped in the old sampler, all kept wanted.
  void stopContextsInOldSampler() REQUIRES(locks_.launchLock);
  // Asks the capture thread that served it to end, and waits (bounded).
  void waitForOldCaptureThread() REQUIRES(locks_.launchLock);
  // Under all four locks: ends the old process, spawns the new one and
  // brings the channels up to its names; from then until finishStartUp only
  // the start-up action is served. False when nothing was spawned.
  bool spawnForStartUp(bool retryOnFailure) REQUIRES(locks_.launchLock);
  // Under all four locks, once the start-up action was answered or not:
  // the sampler runs with a capture thread of its own, or is given up on.
  bool finishStartUp(bool answered, bool retryOnFailure) REQUIRES(locks_.launchLock);
  bool _restartContext(std::int64_t context);
  // _restartContext; `own` (a start's own context) gets no start action,
  // though a playback context's channel is still made anew.
  bool replayWantedContexts(std::int64_t context, const std::optional<OwnStart>& own);
  // The capture thread's relaunch after the sampler of `session` died or
  // fell silent.
  bool relaunchAfterSamplerLoss(const CaptureSession& session);
  // Terminates the launched sampler and waits (bounded) until it has ended;
  // all four locks held. The service then has no sampler.
  void endSampler() REQUIRES(locks_.inputContextLock, locks_.outputContextLock, locks_.actionLock,
                             locks_.bufferLock);
  // retryOnly: a thread that only tries the launch again (a start's launch
  // failed while contexts are wanted).
  void startCaptureThread(bool retryOnly)
      REQUIRES(locks_.inputContextLock, locks_.outputContextLock, locks_.actionLock,
               locks_.bufferLock);
  void startRetryThread() REQUIRES(locks_.inputContextLock, locks_.outputContextLock,
                                   locks_.actionLock, locks_.bufferLock);
  // After a failed relaunch or launch, while contexts are wanted: tries
  // again at growing intervals (1, 2, 4 ... 30 s), each try logged, until one
  // succeeds or the thread is no longer the current one.
  std::uint32_t retryRelaunchWhileWanted(CaptureSession& session);
  bool relaunchForRetry(const CaptureSession& session);
  bool contextsWanted();

  // sampler_launch.cpp
  // Draws the launch token and hands it to the sampler in its environment.
  // The launch, or null when no process could be started.
  std::shared_ptr<const LaunchedSampler> _spawn_helper()
      REQUIRES(locks_.inputContextLock, locks_.outputContextLock, locks_.actionLock,
               locks_.bufferLock);

  // The current launch, as one snapshot; any of the four locks held keeps
  // it current, since it is replaced only with all four held.
  std::shared_ptr<const LaunchedSampler> currentSampler() const EXCLUDES(samplerMutex_);
  bool samplerLost() const EXCLUDES(samplerMutex_);
  // A launch (or none) in place of the current one, given up on or not.
  void replaceSampler(std::shared_ptr<const LaunchedSampler> sampler, bool lost)
      REQUIRES(locks_.inputContextLock, locks_.outputContextLock, locks_.actionLock,
               locks_.bufferLock) EXCLUDES(samplerMutex_);
  // The current launch given up on: exchanges with it fail at once.
  void markSamplerLost() REQUIRES(locks_.inputContextLock, locks_.outputContextLock,
                                  locks_.actionLock, locks_.bufferLock) EXCLUDES(samplerMutex_);

  // capture_thread.cpp
  static std::uint32_t MicAudioOuputThread(kelvAudioAcquisition* service, CaptureSession& session);
  std::uint32_t _MicAudioOuputThread(CaptureSession& session);
  // Once true for a session, true for the rest of its thread's run.
  bool captureThreadShouldEnd(CaptureSession& session) const;
  // Adds what one look at the input block yielded to the counts, and logs
  // a context's losses at most once per kLossLogIntervalMs while they go on.
  void countCapture(const CaptureReader::Taken& taken);
  // No capture thread starts afterwards; the running one ends at its next
  // cycle, and with waitForIt this waits (bounded) until it has. False when
  // it may still be running.
  bool endCaptureThread(bool waitForIt);
  // Writes the status record now, from the capture counts and the sampler's
  // state; takes captureCountsMutex_ and the publisher's leaf, nothing else.
  void publishStatus();

  // action_exchange.cpp: one request block out, one response block back
  // within timeoutMs, while the sampler's process and main thread are watched.
  bool REQ(Action action, std::int64_t context, ContextTable table, std::int32_t* value,
           std::int32_t firstParameter, std::int32_t secondParameter, std::uint32_t timeoutMs);
  bool BufferREQ(Action action, std::int64_t context, ContextTable table, std::int32_t* value,
                 std::uint32_t timeoutMs);
  void _resetReqEvent() REQUIRES(locks_.actionLock);
  void _resetRspEvent() REQUIRES(locks_.actionLock);
  void _resetBufferReqEvent() REQUIRES(locks_.bufferLock);
  void _resetBufferRspEvent() REQUIRES(locks_.bufferLock);
  bool exchange(ChannelPair& pair, Action action, std::int64_t context, ContextTable table,
                std::int32_t* value, std::int32_t firstParameter, std::int32_t secondParameter,
                std::uint32_t timeoutMs);
  // True when the request went out (block written, event set).
  bool _REQ(ChannelPair& pair, const LaunchedSampler& sampler, Action action, std::int64_t context,
            bool hasEntry, std::int32_t firstParameter, std::int32_t secondParameter,
            const platform::Deadline& deadline);
  // The response's result byte; 0 on time-out, sampler exit or loss, a
  // failed wait, or when no sampler was launched.
  std::uint8_t _RSP(ChannelPair& pair, const LaunchedSampler& sampler, std::int64_t context,
                    std::int32_t* value, const platform::Deadline& deadline);
  // How a wait for the pair's response ended, with the sampler's process and
  // main thread watched beside it; waitResult is what the wait returned.
  enum class ResponseWait { answered, timedOut, samplerEnded, failed };
  ResponseWait waitForResponse(ChannelPair& pair, const LaunchedSampler& sampler,
                               std::uint32_t timeoutMs, std::uint32_t& waitResult);
  // Before a request goes out: false when the sampler is lost, or still owes
  // the answer to an earlier request that timed out (owed_answer.h; a start
  // or a stop waits for it until `deadline`).
  bool settleOwedAnswer(ChannelPair& pair, const LaunchedSampler& sampler, Action action,
                        std::int64_t context, const platform::Deadline& deadline);
  // False when the table's lock could not be had before `deadline`.
  bool hasContext(ContextTable table, std::int64_t context, const platform::Deadline& deadline,
                  bool& hasEntry);
  ChannelPair actionPair();
  ChannelPair bufferPair();
  // Writes the request block and sets its event; true when it went out.
  bool writeRequest(ChannelPair& pair, const LaunchedSampler& sampler, Action action,
                    std::int64_t context, bool hasEntry, std::int32_t firstParameter,
                    std::int32_t secondParameter);
  // On the capture thread, never waiting: a settings change refused while an
  // answer was owed goes out once that answer has come.
  void sendUnsentSettings(const CaptureSession& session);
  void resetNumberRecord(std::unique_ptr<ipc::SharedMemory>& record, std::wstring_view kindWord);
  template <class Channel>
  void resetChannel(std::unique_ptr<Channel>& channel, std::wstring_view kindWord,
                    const wchar_t* operation, bool logEntryAndEnd);

  // playback_channels.cpp
  // The slot and channel steps all run under outputContextLock.
  std::int32_t _findAudioOutputTransChnlIndex(std::int64_t context, bool claim)
      REQUIRES(locks_.outputContextLock);
  void _createAudioOutputTransChnl(std::int32_t slot, std::int64_t context)
      REQUIRES(locks_.outputContextLock);
  void _deleteAudioOutputTransChnl(std::int64_t context) REQUIRES(locks_.outputContextLock);
  void _freeAudioOutputTransChnlIndex(std::int64_t context) REQUIRES(locks_.outputContextLock);

  // audio_acquisition.cpp
  bool refusedWhileExiting(const wchar_t* operation);
  bool processRunningUnder(platform::RecursiveLock& lock);

  // Owned. A leaf lock: held while the engine lists devices, so unInit
  // never releases an engine a list is using.
  platform::Mutex chatMicMutex_;
  audiochatmic::IAudioChatMic* chatMic_ GUARDED_BY(chatMicMutex_) = nullptr;

  std::unique_ptr<ActionRequestChannel> actionRequest_ GUARDED_BY(locks_.actionLock);
  std::unique_ptr<ActionResponseChannel> actionResponse_ GUARDED_BY(locks_.actionLock);
  std::unique_ptr<ActionResponseChannel> bufferResponse_ GUARDED_BY(locks_.bufferLock);
  std::unique_ptr<ActionRequestChannel> bufferRequest_ GUARDED_BY(locks_.bufferLock);
  // The number records beside the request blocks; none without a token.
  std::unique_ptr<ipc::SharedMemory> actionNumbers_ GUARDED_BY(locks_.actionLock);
  std::unique_ptr<ipc::SharedMemory> bufferNumbers_ GUARDED_BY(locks_.bufferLock);
  OwedAnswer actionOwed_ GUARDED_BY(locks_.actionLock);
  OwedAnswer bufferOwed_ GUARDED_BY(locks_.bufferLock);

  // A leaf lock, held only to read or swap these two: the current launch
  // (replaced whole, never changed) and whether the capture thread, a failed
  // start-up or the unload has given up on it, after which exchanges with
  // it fail at once. Both change only with all four service locks held too
  // (replaceSampler, markSamplerLost), so an exchange under its pair's lock
  // sees the same launch from request to response.
  mutable platform::Mutex samplerMutex_ ACQUIRED_AFTER(locks_.bufferLock);
  std::shared_ptr<const LaunchedSampler> sampler_ GUARDED_BY(samplerMutex_) =
      LaunchedSampler::none({});
  bool samplerLost_ GUARDED_BY(samplerMutex_) = false;
  // Which capture thread is the current one: a thread that finds another
  // generation here ends at its next cycle, without relaunching anything.
  std::atomic<std::uint64_t> captureGeneration_{0};
  // The generation of the capture thread in its receive loop, 0 while none
  // is: a thread that replaced one still inside a receiver hands nothing on
  // before that one has left.
  std::atomic<std::uint64_t> receivingGeneration_{0};
  platform::Mutex captureThreadMutex_;  // a leaf lock; also written under all four
  ipc::KernelHandle captureThread_ GUARDED_BY(captureThreadMutex_);
  std::atomic<bool> unloading_{false};  // no capture thread is started once set

  // Per capture context (and kAllContexts for all), kept across relaunches.
  struct CaptureTally {
    audiochatmic::CaptureCounts counts;
    std::int64_t lossesLogged = 0;  // known and possible losses at the last line
    std::uint32_t lossLogTick = 0;
    bool lossLogged = false;
    bool hasBlock = false;
    std::uint32_t lastBlockTick = 0;  // of the last block handed on
  };
  platform::Mutex captureCountsMutex_;  // a leaf lock
  std::map<std::int64_t, CaptureTally> captureCounts_ GUARDED_BY(captureCountsMutex_);

  std::atomic<bool> m_bExit{false};
  std::atomic<bool> m_bExitThread{false};
  std::atomic<bool> bProcessRunning{false};  // written with all four locks held
  // Set from the spawn of a sampler until its start-up answer (or failure):
  // meanwhile every other exchange fails at once, as with no sampler.
  std::atomic<bool> startingUp_{false};
  // A settings change the sampler has not been sent: set by updateConfig,
  // cleared when an action 3 request goes out and by each launch (a new
  // sampler reads the file at start-up).
  std::atomic<bool> settingsUnsent_{false};

  std::map<std::int64_t, bool> inputContexts_ GUARDED_BY(locks_.inputContextLock);
  std::map<std::int64_t, bool> outputContexts_ GUARDED_BY(locks_.outputContextLock);
  std::map<std::int64_t, std::int32_t> outputStartValues_ GUARDED_BY(locks_.outputContextLock);
  std::map<std::int32_t, std::unique_ptr<OutputTransferChannel>> outputChannels_
      GUARDED_BY(locks_.outputContextLock);
  std::array<std::int64_t, kOutputChannelSlots> outputSlots_ GUARDED_BY(locks_.outputContextLock){};

  mutable ServiceLocks locks_;
  std::atomic<std::int64_t> uid_{0};
  const std::int64_t instanceType_;
  StatusPublisher statusPublisher_;
};

}  // namespace acquisition
