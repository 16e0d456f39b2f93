#include "sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>

#include "audiosample/capture_record.h"
#include "host_system.h"
#include "ipc/protocol.h"
#include "platform/files/file_system.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/process/thread_priority.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"

namespace audiosample {
namespace {

using Clock = std::chrono::steady_clock;
using ipc::Action;

constexpr std::uint32_t kRequestPollMs = 20;  // how late a server sees stop_
constexpr std::uint32_t kPlaybackPollMs = 5;
constexpr std::uint32_t kFaultEndDelayMs = 100;
// How long start-up waits for the sound server and its capture stream.
constexpr auto kSoundServerGuard = std::chrono::milliseconds(3'000);
constexpr auto kBlockDuration = std::chrono::milliseconds(10);

std::string narrow(const std::wstring& text) { return platform::toUtf8(text); }

// The service's side lets data pass when a channel's mutex could not be made;
// the sampler, which makes the objects before its host opens them, does not
// serve a channel that lacks any of its objects.
template <class Layout>
bool usable(const ipc::SignalledChannel<Layout>& channel) {
  return !channel.bytes().empty() && channel.eventHandle() != nullptr;
}
template <class Layout>
bool usable(const ipc::LockedChannel<Layout>& channel) {
  return !channel.bytes().empty() && channel.eventHandle() != nullptr &&
         channel.mutexHandle() != nullptr;
}

void store32(std::span<std::byte> block, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    block[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
}

// 300 + 100 * (|context| mod 20) Hz, so neighbouring contexts differ.
double toneFrequency(std::int64_t context) {
  const std::uint64_t magnitude =
      context < 0 ? 0 - static_cast<std::uint64_t>(context) : static_cast<std::uint64_t>(context);
  return 300.0 + 100.0 * static_cast<double>(magnitude % 20);
}

bool isSoundServerDevice(const std::wstring& value) {
  return value == L"pulse" || value.starts_with(L"pulse:");
}

// "pulse" -> "" (the server's default), "pulse:<name>" -> "<name>".
std::string soundServerDeviceName(const std::wstring& value) {
  return value.size() > 6 ? platform::toUtf8(value.substr(6)) : std::string();
}

std::uint32_t msOfAudio(std::size_t bytes) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(bytes) * 1000 /
                                    Sampler::kBytesPerSecond);
}

}  // namespace

Sampler::Sampler(Options options, SamplerLog& log) : options_(std::move(options)), log_(log) {
  prefix_ = ipc::instancePrefix(options_.prefixStem, platform::currentProcessId());
}

Sampler::~Sampler() {
  stop_ = true;
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

std::uint32_t Sampler::msSinceStart() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
}

void Sampler::exitForFault(const std::string& reason) {
  log_.write("exit reason=" + reason);
  std::_Exit(3);
}

int Sampler::run() {
  std::string sourceText = "tone";
  if (options_.source.starts_with(L"wav:")) {
    std::string error;
    sourceAudio_ = readWav(options_.source.substr(4), error);
    if (sourceAudio_) {
      sourceText = narrow(options_.source);
      if (sourceAudio_->sampleRate != kSampleRate) {
        log_.write("source rate=" + std::to_string(sourceAudio_->sampleRate) +
                   " is played as 44100 (not converted)");
      }
    } else {
      log_.write("source " + narrow(options_.source) + " unusable (" + error + "), using tone");
    }
  }
  std::string serverWhy;
  if (isSoundServerDevice(options_.source) || isSoundServerDevice(options_.sink)) {
    soundServer_ = SoundServer::connect(log_, serverWhy, kSoundServerGuard);
    if (soundServer_) {
      log_.write("sound server connected " + soundServer_->description());
    } else {
      serverWhy = "no sound server: " + serverWhy;
    }
  }
  if (isSoundServerDevice(options_.source)) {
    std::string why = serverWhy;
    if (soundServer_) {
      captureDevice_ =
          soundServer_->openCapture(soundServerDeviceName(options_.source), why, kSoundServerGuard);
    }
    if (captureDevice_) {
      sourceText = narrow(options_.source);
    } else {
      log_.write("source " + narrow(options_.source) + " unusable (" + why + "), using tone");
    }
  }
  std::string sinkText = "none";
  if (options_.sink.starts_with(L"wav:")) {
    sinkFolder_ = options_.sink.substr(4);
    platform::createDirectories(sinkFolder_);
    sinkText = narrow(options_.sink);
  } else if (isSoundServerDevice(options_.sink)) {
    if (soundServer_) {
      soundServerSink_ = true;
      sinkDevice_ = soundServerDeviceName(options_.sink);
      sinkText = narrow(options_.sink);
    } else {
      log_.write("sink " + narrow(options_.sink) + " unusable (" + serverWhy + "), using none");
    }
  }
  log_.write("start type=" + std::to_string(options_.instanceType) + " prefix=" + narrow(prefix_) +
             " source=" + sourceText + " sink=" + sinkText);
  log_.write("config block-interval-us=" + std::to_string(options_.blockIntervalUs) +
             " log=" + narrow(log_.path()));

  if (options_.faults.any() && !options_.faultsOnceMarker.empty()) {
    if (platform::fileExists(options_.faultsOnceMarker)) {
      log_.write("faults not applied: " + narrow(options_.faultsOnceMarker) + " exists");
      options_.faults = Faults{};
    } else {
      std::ofstream(std::filesystem::path(options_.faultsOnceMarker)) << "applied\n";
    }
  }
  if (options_.faults.any()) log_.write("faults " + options_.faults.text);
  capturePlan_ = CapturePlan(options_.faults.pattern);
  // hang-after-actions=0: not even the start-up action is answered.
  hung_ = options_.faults.hangAfterActions == std::optional<std::uint64_t>(0);

  actionRequest_ =
      std::make_unique<ipc::ActionRequestChannel>(ipc::blockName(prefix_, ipc::kActionRequestKind));
  actionResponse_ = std::make_unique<ipc::ActionResponseChannel>(
      ipc::blockName(prefix_, ipc::kActionResponseKind));
  bufferRequest_ =
      std::make_unique<ipc::ActionRequestChannel>(ipc::blockName(prefix_, ipc::kBufferRequestKind));
  bufferResponse_ = std::make_unique<ipc::ActionResponseChannel>(
      ipc::blockName(prefix_, ipc::kBufferResponseKind));
  inputData_ =
      std::make_unique<ipc::InputDataChannel>(ipc::blockName(prefix_, ipc::kInputDataKind));
  const std::pair<bool, const std::wstring*> channels[] = {
      {usable(*actionRequest_), &actionRequest_->name()},
      {usable(*actionResponse_), &actionResponse_->name()},
      {usable(*bufferRequest_), &bufferRequest_->name()},
      {usable(*bufferResponse_), &bufferResponse_->name()},
      {usable(*inputData_), &inputData_->name()}};
  for (const auto& [isUsable, name] : channels) {
    if (!isUsable) {
      log_.write("channel unusable name=" + narrow(*name));
      log_.write("exit reason=channels");
      return 1;
    }
  }

  // The capture thread first: its priority line comes before anything the
  // servers log, an exit asked for by a fault included.
  std::promise<void> captureRaised;
  threads_.emplace_back([this, &captureRaised] { captureLoop(captureRaised); });
  captureRaised.get_future().wait();
  threads_.emplace_back([this] { serve(*actionRequest_, *actionResponse_, false); });
  threads_.emplace_back([this] { serve(*bufferRequest_, *bufferResponse_, true); });
  threads_.emplace_back([this] { playbackLoop(); });

  // The host is whoever sends the requests: the servers open the process a
  // request names (noteHost) and this thread watches it.
  ipc::KernelHandle host;
  std::string reason;
  while (reason.empty()) {
    {
      std::lock_guard lock(hostMutex_);
      if (newHost_) host = std::move(newHost_);
      if (hostGone_) reason = "host-gone";
    }
    if (!reason.empty()) break;
    if (host) {
      if (platform::waitForSingleObject(host.get(), 50) == platform::kWaitObject0) {
        reason = "host-gone";
      }
    } else {
      platform::sleepMs(50);
      if (msSinceStart() > kNoHostExitMs) reason = "no-host";
    }
  }
  stop_ = true;
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  {
    std::lock_guard lock(stateMutex_);
    playing_.clear();  // closes the sinks
  }
  log_.write("exit reason=" + reason);
  return 0;
}

// ---- actions ----------------------------------------------------------------

void Sampler::noteHost(std::uint32_t processId) {
  if (processId == 0 || processId == platform::currentProcessId()) return;
  std::lock_guard lock(hostMutex_);
  if (processId == hostPid_) return;
  hostPid_ = processId;
  // Opened before the answer, while the host waits for it: a host that has
  // no process left by now has gone.
  ipc::KernelHandle handle(platform::openProcess(processId));
  log_.write("host pid=" + std::to_string(processId) + (handle ? " watched" : " has ended"));
  if (handle) {
    newHost_ = std::move(handle);
  } else {
    hostGone_ = true;
  }
}

void Sampler::serve(const ipc::ActionRequestChannel& request,
                    const ipc::ActionResponseChannel& response, bool bufferPair) {
  while (!stop_) {
    const std::uint32_t wait = platform::waitForSingleObject(request.eventHandle(), kRequestPollMs);
    if (wait != platform::kWaitObject0) {
      if (wait != platform::kWaitTimeout) platform::sleepMs(kRequestPollMs);  // never spin
      continue;
    }
    std::byte raw[ipc::ActionRequestBlock::kSize];
    std::memcpy(raw, request.bytes().data(), sizeof raw);  // the host may write again meanwhile
    const std::optional<ipc::ActionRequest> decoded = ipc::ActionRequestBlock::decode(raw);
    if (!decoded) continue;
    const ipc::ActionRequest& req = *decoded;
    if (options_.faults.exitOnAction && *options_.faults.exitOnAction == req.action) {
      exitForFault("fault-exit-on-action action=" + std::to_string(req.action));
    }
    noteHost(req.hostPid);
    if (hung_) {
      log_.write("request not answered code=" + std::to_string(req.action) +
                 " context=" + std::to_string(req.context) + " (fault hang-after-actions)");
      continue;
    }
    if (options_.faults.answerLateMs != 0) platform::sleepMs(options_.faults.answerLateMs);
    const Answer answer = dispatch(req, bufferPair);
    log_.write("action=" + std::to_string(req.action) + " context=" + std::to_string(req.context) +
               " param1=" + std::to_string(req.param1) + " running=" + std::to_string(req.running) +
               " result=" + std::to_string(answer.result) +
               " value=" + std::to_string(answer.value));
    if (!ipc::ActionResponseBlock::encode(response.bytes(), {answer.result, answer.value})) {
      continue;  // cannot happen: the block has its size
    }
    response.setEvent();
    const std::uint64_t count = ++answered_;
    const Faults& faults = options_.faults;
    // The end comes a moment after the answer, so that a host waiting on the
    // answer and on this process together sees the answer first.
    if (faults.exitAfterActions && count == *faults.exitAfterActions) {
      platform::sleepMs(kFaultEndDelayMs);
      exitForFault("fault-exit-after-actions");
    }
    if (faults.crashAfterActions && count == *faults.crashAfterActions) {
      log_.write("crash (fault crash-after-actions)");
      platform::sleepMs(kFaultEndDelayMs);
      killSelfHard();
    }
    if (faults.hangAfterActions && count >= *faults.hangAfterActions) hung_ = true;
  }
}

Sampler::Answer Sampler::dispatch(const ipc::ActionRequest& request, bool bufferPair) {
  const std::int64_t context = request.context;
  // The buffer pair carries the playing-buffer query only.
  if (bufferPair && request.action != ipc::actionCode(Action::kPlayingBuffer)) return {};
  std::lock_guard lock(stateMutex_);
  switch (static_cast<Action>(request.action)) {
    case Action::kStartUp:
    case Action::kReloadSettings: {
      loadSettings(request.uidLow);
      return {1, 0};
    }
    case Action::kStartCapture: {
      // Blocks of a negative context would never be delivered; -1 is "all".
      if (context < 0) return {};
      if (capturing_.count(context) == 0 && capturing_.size() >= kMaximumCaptureContexts) {
        return {};
      }
      capturing_.try_emplace(context);
      return {1, 0};
    }
    case Action::kStopCapture:
      if (context == ipc::kAllContexts) {
        capturing_.clear();
      } else {
        capturing_.erase(context);
      }
      return {1, 0};
    case Action::kIsCapturing:
      return {static_cast<std::uint8_t>(capturing_.count(context) != 0 ? 1 : 0), 0};
    case Action::kStartPlayback: {
      if (context == ipc::kAllContexts) return {};
      if (const auto found = playing_.find(context); found != playing_.end()) {
        found->second->startValue = request.param1;
        return {1, 0};
      }
      if (playing_.size() >= kMaximumPlaybackContexts) return {};
      auto playback = std::make_shared<PlaybackContext>();
      playback->context = context;
      playback->startValue = request.param1;
      playback->channel = std::make_unique<ipc::OutputTransferChannel>(
          ipc::outputChannelBlockName(prefix_, context));
      if (!usable(*playback->channel)) {
        log_.write("channel unusable name=" + narrow(playback->channel->name()));
        return {};
      }
      if (!sinkFolder_.empty()) {
        const std::wstring path =
            sinkFolder_ + platform::kPathSeparator + L"sound_" + std::to_wstring(context) + L".wav";
        playback->sink = std::make_unique<WavWriter>(path);
        if (!playback->sink->isOpen()) log_.write("sink unusable file=" + narrow(path));
      }
      playback->playedUntil = Clock::now();
      playing_.emplace(context, std::move(playback));
      return {1, 0};
    }
    case Action::kStopPlayback: {
      const auto stopOne = [](PlaybackContext& playback) { playback.stopped = true; };
      if (context == ipc::kAllContexts) {
        for (auto& [number, playback] : playing_) stopOne(*playback);
        playing_.clear();
      } else if (const auto found = playing_.find(context); found != playing_.end()) {
        stopOne(*found->second);
        playing_.erase(found);
      }
      return {1, 0};
    }
    case Action::kIsPlaying:
      return {static_cast<std::uint8_t>(playing_.count(context) != 0 ? 1 : 0), 0};
    case Action::kPlayingBuffer: {
      const auto found = playing_.find(context);
      if (found == playing_.end()) return {};
      // Everything not yet heard: the queue, and what the server holds.
      const PlaybackContext& playback = *found->second;
      if (options_.faults.playingBufferMs) return {1, *options_.faults.playingBufferMs};
      return {1,
              static_cast<std::int32_t>(msOfAudio(
                  playback.queue.size() + (playback.device ? playback.device->heldBytes() : 0)))};
    }
    case Action::kLinkCapture:
      // Instance type 0 serves the chat microphone link: the context named
      // here is the link's capture context, noted for the log.
      if (options_.instanceType != ipc::kLinkInstanceType || context < 0) return {};
      linkContext_ = context;
      log_.write("link context=" + std::to_string(context));
      return {1, 0};
    default:
      return {};
  }
}

void Sampler::loadSettings(std::uint32_t uidLow) {
  const std::wstring path = defaultSettingsPath();
  const std::optional<IniFile> file = path.empty() ? std::nullopt : IniFile::load(path);
  std::string section;
  if (file) {
    section = file->sectionForUidLow(uidLow);
    settings_ = section.empty() ? AudioSettings{} : settingsFrom(*file, section);
  } else {
    settings_ = AudioSettings{};
  }
  log_.write("settings file=" + narrow(path) + (file ? "" : " (unreadable)") +
             " uid=" + std::to_string(uidLow) + " section=" + (section.empty() ? "-" : section) +
             " InputVoiceValue=" + std::to_string(settings_.inputVolume) +
             " InPutMute=" + std::to_string(settings_.inputMute ? 1 : 0) +
             " OutPutVoiceValue=" + std::to_string(settings_.outputVolume) +
             " OutPutMute=" + std::to_string(settings_.outputMute ? 1 : 0));
}

// ---- capture -----------------------------------------------------------------

std::vector<std::byte> Sampler::nextAudio(std::int64_t context, CaptureContext& state,
                                          const std::vector<std::byte>* deviceBlock) {
  std::vector<std::byte> audio(kBlockBytes);
  if (deviceBlock != nullptr) {
    std::copy(deviceBlock->begin(), deviceBlock->end(), audio.begin());
  } else if (sourceAudio_) {
    const std::vector<std::byte>& source = sourceAudio_->stereo;
    for (std::size_t i = 0; i < audio.size(); ++i) {
      if (state.sourcePosition >= source.size()) state.sourcePosition = 0;
      audio[i] = source[state.sourcePosition++];
    }
  } else {
    const double step = 2 * std::numbers::pi * toneFrequency(context) / kSampleRate;
    for (std::size_t frame = 0; frame < kBlockFrames; ++frame) {
      const auto sample = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(state.phase)));
      const auto bits = static_cast<std::uint16_t>(sample);
      for (std::size_t channel = 0; channel < 2; ++channel) {
        audio[frame * 4 + channel * 2] = static_cast<std::byte>(bits & 0xFFu);
        audio[frame * 4 + channel * 2 + 1] = static_cast<std::byte>(bits >> 8);
      }
      state.phase += step;
      if (state.phase >= 2 * std::numbers::pi) state.phase -= 2 * std::numbers::pi;
    }
  }
  applyGain(audio, settings_.inputVolume, settings_.inputMute);
  return audio;
}

void Sampler::writeAudioBlock(std::int64_t context, std::span<const std::byte> audio,
                              std::span<const std::byte> record) {
  const std::span<std::byte> block = inputData_->bytes();
  {
    ipc::MutexLock hold(inputData_->mutexHandle());
    if (!hold.held()) return;
    // One block per slot, in the turn's order (unless a fault says otherwise).
    const std::int32_t slot = capturePlan_.slotFor(nextSlot_);
    if (!ipc::InputDataBlock::encodeSlot(block, slot, context, audio, record) ||
        !ipc::InputDataBlock::encodeHeader(block, {ipc::InputDataBlock::kKindAudio, slot})) {
      return;
    }
  }
  inputData_->setEvent();
  if (options_.faults.signalTwice) {
    // As a block signalled again after the host had read its header.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    inputData_->setEvent();
  }
}

void Sampler::writeMalformedBlock(MalformedBlock kind, std::int64_t context,
                                  std::span<const std::byte> audio) {
  const std::span<std::byte> block = inputData_->bytes();
  const std::size_t slot = ipc::InputDataBlock::slotOffset(static_cast<std::size_t>(nextSlot_));
  {
    ipc::MutexLock hold(inputData_->mutexHandle());
    if (!hold.held()) return;
    switch (kind) {
      case MalformedBlock::slot16:
      case MalformedBlock::slotMinus1:
        store32(block, ipc::InputDataBlock::kKindOffset, ipc::InputDataBlock::kKindAudio);
        store32(block, ipc::InputDataBlock::kSlotIndexOffset,
                kind == MalformedBlock::slot16 ? 16u : 0xFFFF'FFFFu);
        break;
      case MalformedBlock::length10241:
      case MalformedBlock::length4294967295:
        if (!ipc::InputDataBlock::encodeSlot(block, nextSlot_, context, audio, {})) return;
        store32(block, slot + ipc::InputDataBlock::kSlotFirstLengthOffset,
                kind == MalformedBlock::length10241 ? 10'241u : 0xFFFF'FFFFu);
        store32(block, ipc::InputDataBlock::kKindOffset, ipc::InputDataBlock::kKindAudio);
        store32(block, ipc::InputDataBlock::kSlotIndexOffset,
                static_cast<std::uint32_t>(nextSlot_));
        break;
      case MalformedBlock::kind7:
        if (!ipc::InputDataBlock::encodeSlot(block, nextSlot_, context, audio, {}) ||
            !ipc::InputDataBlock::encodeHeader(block, {7, nextSlot_})) {
          return;
        }
        break;
    }
  }
  inputData_->setEvent();
  nextSlot_ = (nextSlot_ + 1) % static_cast<std::int32_t>(ipc::InputDataBlock::kSlotCount);
}

void Sampler::writeHeartbeat() {
  {
    ipc::MutexLock hold(inputData_->mutexHandle());
    if (!hold.held()) return;
    if (!ipc::InputDataBlock::encodeHeader(inputData_->bytes(), {0, nextSlot_})) return;
  }
  inputData_->setEvent();
}

void Sampler::captureLoop(std::promise<void>& raised) {
  // The host's capture thread reads the blocks as they come; both run
  // raised, so that a busy machine delays neither.
  const platform::AudioThreadPriority priority;
  log_.write("capture thread priority=" + narrow(priority.description()));
  raised.set_value();
  const Faults& faults = options_.faults;
  const auto interval = std::chrono::microseconds(options_.blockIntervalUs);
  auto next = Clock::now();
  auto lastSent = Clock::now() - std::chrono::hours(1);
  bool holdingInputMutex = false;
  std::unique_ptr<ipc::MutexLock> heldForever;  // fault: kept until the process ends
  std::vector<std::byte> deviceBlock(kBlockBytes);
  while (!stop_) {
    // A device's stream paces the rounds by its own clock: one round per
    // 10 ms block it delivers. Otherwise the steady clock does.
    bool haveDeviceBlock = false;
    std::chrono::microseconds round = interval;
    if (captureDevice_) {
      haveDeviceBlock =
          captureDevice_->nextBlock(deviceBlock, std::chrono::milliseconds(kRequestPollMs));
      if (const std::size_t overrun = captureDevice_->takeOverrunBytes(); overrun != 0) {
        log_.write("capture overrun dropped-bytes=" + std::to_string(overrun));
      }
      if (!haveDeviceBlock) {
        if (const auto why = captureDevice_->failure()) {
          log_.write("source " + narrow(options_.source) + " lost (" + *why + "), using tone");
          captureDevice_.reset();
        }
      }
      next = Clock::now();
      round = kBlockDuration;
    } else {
      next += interval;
      const auto now = Clock::now();
      if (now - next > 10 * interval) next = now;  // far behind (suspended): start afresh
      std::this_thread::sleep_until(next);
    }
    const std::uint32_t elapsed = msSinceStart();
    if (faults.silentAfterMs && elapsed >= *faults.silentAfterMs) continue;
    if (faults.dieHoldingInputMutexAfterMs && elapsed >= *faults.dieHoldingInputMutexAfterMs) {
      heldForever = std::make_unique<ipc::MutexLock>(inputData_->mutexHandle());
      static_cast<void>(heldForever.release());  // never released
      exitForFault("fault-die-holding-input-mutex");
    }
    if (faults.holdInputMutexAfterMs && elapsed >= *faults.holdInputMutexAfterMs) {
      if (!holdingInputMutex) {
        heldForever = std::make_unique<ipc::MutexLock>(inputData_->mutexHandle());
        holdingInputMutex = true;
        // A writer stuck after signalling: the host is left waiting on the mutex.
        static_cast<void>(inputData_->setEvent());
        log_.write("input mutex held (fault hold-input-mutex-after-ms)");
      }
      continue;
    }

    struct Ready {
      std::int64_t context;
      std::vector<std::byte> audio;
      CaptureRecord record;
    };
    std::vector<Ready> blocks;
    // A device that has not delivered this round sends nothing (or a heartbeat).
    const bool audioReady = haveDeviceBlock || !captureDevice_;
    std::uint32_t rounds = 1;  // a burst fault writes several rounds' worth at once
    if (audioReady) {
      std::lock_guard lock(stateMutex_);
      if (!capturing_.empty()) rounds = capturePlan_.roundsNow();
      for (std::uint32_t i = 0; i < rounds; ++i) {
        for (auto& [context, state] : capturing_) {
          blocks.push_back({context,
                            nextAudio(context, state, haveDeviceBlock ? &deviceBlock : nullptr),
                            {state.sequence++, 0}});
        }
      }
    }
    // The blocks of one interval are spread evenly across it rather than
    // written at once, so that the host seldom has to catch up; a burst is
    // written back to back.
    const std::size_t writes = blocks.size() * (faults.malformed.empty() ? 1 : 2);
    std::size_t written = 0;
    const auto paceTo = [&] {
      if (written != 0 && rounds == 1) {
        std::this_thread::sleep_until(next + round * written / writes);
      }
      ++written;
    };
    for (Ready& ready : blocks) {
      std::byte record[CaptureRecord::kSize];
      paceTo();
      ready.record.captureTimeUs = CaptureRecord::nowUs();
      static_cast<void>(CaptureRecord::encode(record, ready.record));
      if (capturePlan_.silent()) {
        // Every block alike: digital silence and nothing beside it.
        std::fill(ready.audio.begin(), ready.audio.end(), std::byte{0});
        writeAudioBlock(ready.context, ready.audio, {});
      } else {
        writeAudioBlock(ready.context, ready.audio, record);
      }
      if (!faults.malformed.empty()) {
        paceTo();
        writeMalformedBlock(faults.malformed[nextMalformed_++ % faults.malformed.size()],
                            ready.context, ready.audio);
      }
    }
    if (!blocks.empty() || rounds == 0) {
      lastSent = Clock::now();
    } else if (Clock::now() - lastSent >= std::chrono::milliseconds(kHeartbeatMs)) {
      writeHeartbeat();
      lastSent = Clock::now();
    }
  }
}

// ---- playback -----------------------------------------------------------------

void Sampler::readOutput(PlaybackContext& playback) {
  const ipc::OutputTransferChannel& channel = *playback.channel;
  std::vector<std::byte> data;
  std::int64_t context = 0;
  bool valid = false;
  {
    ipc::MutexLock hold(channel.mutexHandle());
    if (!hold.held()) return;
    if (const auto transfer = ipc::OutputTransferBlock::decode(channel.bytes())) {
      context = transfer->context;
      data.assign(transfer->data.begin(), transfer->data.end());
      valid = true;
    }
  }
  if (!valid) {
    log_.write("play-in context=" + std::to_string(playback.context) + " refused (bad length)");
    return;
  }
  std::size_t queued = 0;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(stateMutex_);
    // The context as it plays now: a context stopped and started again has
    // a new entry whose channel shares this one's block and event, and the
    // signal may have come through the old entry still in this thread's list.
    const auto found = playing_.find(playback.context);
    if (found == playing_.end()) return;
    PlaybackContext& target = *found->second;
    if (target.queue.empty()) target.playedUntil = Clock::now();
    target.queue.insert(target.queue.end(), data.begin(), data.end());
    if (target.queue.size() > kMaximumQueuedBytes) {
      dropped = target.queue.size() - kMaximumQueuedBytes;
      dropped += (kBytesPerFrame - dropped % kBytesPerFrame) % kBytesPerFrame;  // whole frames
      target.queue.erase(target.queue.begin(),
                         target.queue.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
    queued = target.queue.size();
  }
  log_.write("play-in context=" + std::to_string(playback.context) + " bytes=" +
             std::to_string(data.size()) + " queued-ms=" + std::to_string(msOfAudio(queued)) +
             (context != playback.context ? " block-context=" + std::to_string(context) : ""));
  if (dropped != 0) {
    log_.write("play-in context=" + std::to_string(playback.context) +
               " overflow dropped-bytes=" + std::to_string(dropped));
  }
}

void Sampler::playOut(PlaybackContext& playback, Clock::time_point now) {
  std::lock_guard lock(stateMutex_);
  if (playback.stopped) return;
  if (playback.device) {
    if (const auto why = playback.device->failure()) {
      log_.write("play-out context=" + std::to_string(playback.context) + " sink lost (" + *why +
                 "), using none");
      playback.device.reset();
      playback.playedUntil = now;
    } else {
      // The server's clock plays it: keep its staging ring topped up.
      std::size_t bytes = std::min(playback.device->room(), playback.queue.size());
      bytes -= bytes % kBytesPerFrame;
      if (bytes == 0) return;
      std::vector<std::byte> played(playback.queue.begin(),
                                    playback.queue.begin() + static_cast<std::ptrdiff_t>(bytes));
      playback.queue.erase(playback.queue.begin(),
                           playback.queue.begin() + static_cast<std::ptrdiff_t>(bytes));
      applyGain(played, settings_.outputVolume, settings_.outputMute);
      playback.device->write(played);
      return;
    }
  }
  if (playback.queue.empty()) return;
  // Frames whose time has come since the last play-out, at 44,100 a second.
  const auto elapsedUs =
      std::chrono::duration_cast<std::chrono::microseconds>(now - playback.playedUntil).count();
  if (elapsedUs <= 0) return;
  const auto dueFrames = static_cast<std::size_t>(elapsedUs * kSampleRate / 1'000'000);
  if (dueFrames == 0) return;
  std::size_t bytes = std::min(dueFrames * kBytesPerFrame, playback.queue.size());
  const std::size_t frames = (bytes + kBytesPerFrame - 1) / kBytesPerFrame;
  playback.playedUntil += std::chrono::microseconds(frames * 1'000'000 / kSampleRate);
  std::vector<std::byte> played(playback.queue.begin(),
                                playback.queue.begin() + static_cast<std::ptrdiff_t>(bytes));
  playback.queue.erase(playback.queue.begin(),
                       playback.queue.begin() + static_cast<std::ptrdiff_t>(bytes));
  applyGain(played, settings_.outputVolume, settings_.outputMute);
  if (playback.sink && playback.sink->isOpen()) playback.sink->append(played);
}

void Sampler::openPlaybackDevices(const std::vector<std::shared_ptr<PlaybackContext>>& open) {
  if (!soundServerSink_) return;
  for (const auto& playback : open) {
    if (playback->deviceTried) continue;
    playback->deviceTried = true;
    // Made outside stateMutex_: it takes the server's loop lock.
    std::string why;
    std::unique_ptr<PlaybackStream> stream = soundServer_->openPlayback(
        sinkDevice_, "context=" + std::to_string(playback->context), why);
    if (!stream) {
      log_.write("play-out context=" + std::to_string(playback->context) + " sink unusable (" +
                 why + "), using none");
    }
    std::lock_guard lock(stateMutex_);
    playback->device = std::move(stream);
    playback->playedUntil = Clock::now();
  }
}

void Sampler::playbackLoop() {
  const Faults& faults = options_.faults;
  std::vector<std::shared_ptr<PlaybackContext>> open;
  std::vector<platform::Handle> events;
  std::vector<std::unique_ptr<ipc::MutexLock>> heldForever;  // fault: until the process ends
  while (!stop_) {
    open.clear();
    events.clear();
    {
      std::lock_guard lock(stateMutex_);
      for (const auto& [context, playback] : playing_) {
        if (open.size() == platform::kMaximumWaitObjects) break;
        open.push_back(playback);
        events.push_back(playback->channel->eventHandle());
      }
    }
    openPlaybackDevices(open);
    const bool holdOutput =
        faults.holdOutputMutexAfterMs && msSinceStart() >= *faults.holdOutputMutexAfterMs;
    if (holdOutput) {
      for (const auto& playback : open) {
        if (playback->mutexHeld) continue;
        heldForever.push_back(std::make_unique<ipc::MutexLock>(playback->channel->mutexHandle()));
        playback->mutexHeld = true;
        log_.write("output mutex held context=" + std::to_string(playback->context) +
                   " (fault hold-output-mutex-after-ms)");
      }
    }
    if (events.empty()) {
      platform::sleepMs(kPlaybackPollMs);
      continue;
    }
    const std::uint32_t wait =
        platform::waitForMultipleObjects(events.data(), events.size(), kPlaybackPollMs);
    if (wait < events.size() && !holdOutput) readOutput(*open[wait]);
    if (wait == platform::kWaitFailed) platform::sleepMs(kPlaybackPollMs);
    const auto now = Clock::now();
    for (const auto& playback : open) playOut(*playback, now);
  }
}

}  // namespace audiosample
