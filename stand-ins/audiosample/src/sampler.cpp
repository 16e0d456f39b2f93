// The sampler's start, its two request servers and the actions they
// dispatch, and its end. Capture, playback and the fault injection are in
// sampler_capture.cpp, sampler_playback.cpp and sampler_faults.cpp.
#include "sampler.h"

#include <cstring>
#include <future>

#include "default_devices.h"
#include "host_system.h"
#include "platform/files/file_system.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"

namespace audiosample {
namespace {

using ipc::Action;

// How long start-up waits for the sound server and its capture stream.
constexpr auto kSoundServerGuard = std::chrono::milliseconds(3'000);
// Bounds one round of watchHost, and so how long a host change noted by a server thread can go
// unnoticed.
constexpr std::uint32_t kHostWatchMs = 50;

// The host waits this long for the start-up answer, from its launch on: what
// start-up may wait for before the channels are served (the probe for a
// default server, the server, the capture stream) must fit in it.
static_assert(kDefaultServerGuard + 2 * kSoundServerGuard <
                  std::chrono::milliseconds(ipc::kStartUpAnswerLimitMs),
              "the start-up answer must come within the host's limit");

bool isSoundServerDevice(const std::wstring& value) {
  return value == L"pulse" || value.starts_with(L"pulse:");
}

// "pulse" -> "" (the server's default), "pulse:<name>" -> "<name>".
std::string soundServerDeviceName(const std::wstring& value) {
  // The length is tested first because substr(6) would throw on the five characters of "pulse".
  return value.size() > 6 ? platform::toUtf8(value.substr(6)) : std::string();
}

}  // namespace

std::string Sampler::narrow(const std::wstring& text) { return platform::toUtf8(text); }

std::uint32_t Sampler::msOfAudio(std::size_t bytes) {
  // Multiplies in 64 bits, since a 32-bit product would overflow from 4,294,968 bytes on.
  // Fractions of a millisecond are dropped.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(bytes) * 1000 / kBytesPerSecond);
}

Sampler::Sampler(Options options, SamplerLog& log) : options_(std::move(options)), log_(log) {
  // Reads the member options_, as the parameter has already been moved from.
  prefix_ = ipc::instancePrefix(options_.prefixStem, platform::currentProcessId());
}

Sampler::~Sampler() {
  wakeEveryThread();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

std::uint32_t Sampler::msSinceStart() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
}

// Audio ends come first, and a failure there only falls back to the tone or no sink. Channels must
// exist before the threads that use them. The result is 1 when a channel is unusable and 0 when
// the host has gone or none came.
int Sampler::run() {
  std::string sourceText = openWavSource();
  const std::string serverWhy = connectSoundServer();
  openDeviceSource(serverWhy, sourceText);
  const std::string sinkText = openSink(serverWhy);
  log_.write("start type=" + std::to_string(options_.instanceType) + " prefix=" + narrow(prefix_) +
             " source=" + sourceText + " sink=" + sinkText);
  log_.write("config block-interval-us=" + std::to_string(options_.blockIntervalUs) +
             " log=" + narrow(log_.path()));
  // Runs before the channels and threads are made, so whatever it sets up is in place for the
  // first request.
  applyFaults();
  if (!makeChannels()) {
    log_.write("exit reason=channels");
    return 1;
  }
  startThreads();
  const std::string reason = watchHost();
  stopThreads();
  log_.write("exit reason=" + reason);
  return 0;
}

// ---- start and end ------------------------------------------------------------

std::string Sampler::openWavSource() {
  // A sound server source is labelled "tone" for now; openDeviceSource replaces the label once its
  // capture stream is open.
  if (!options_.source.starts_with(L"wav:")) return "tone";
  std::string error;
  sourceAudio_ = readWav(options_.source.substr(4), error);
  if (!sourceAudio_) {
    log_.write("source " + narrow(options_.source) + " unusable (" + error + "), using tone");
    return "tone";
  }
  // Only the speed is affected: 10 seconds at 48000 are 480000 frames, which last about 10.9
  // seconds at 44100.
  if (sourceAudio_->sampleRate != kSampleRate) {
    log_.write("source rate=" + std::to_string(sourceAudio_->sampleRate) +
               " is played as 44100 (not converted)");
  }
  return narrow(options_.source);
}

std::string Sampler::connectSoundServer() {
  std::string why;
  // Without a sound server device on either side no connection is tried, and the empty text is not
  // reported as a failure.
  if (!isSoundServerDevice(options_.source) && !isSoundServerDevice(options_.sink)) return why;
  soundServer_ = SoundServer::connect(log_, why, kSoundServerGuard);
  if (!soundServer_) return "no sound server: " + why;
  log_.write("sound server connected " + soundServer_->description());
  return why;
}

void Sampler::openDeviceSource(const std::string& serverWhy, std::string& sourceText) {
  if (!isSoundServerDevice(options_.source)) return;
  // Starts with the connection's reason, so the log line below can explain a missing server as
  // well as a failed capture stream.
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

std::string Sampler::openSink(const std::string& serverWhy) {
  if (options_.sink.starts_with(L"wav:")) {
    sinkFolder_ = options_.sink.substr(4);
    platform::createDirectories(sinkFolder_);
    return narrow(options_.sink);
  }
  if (!isSoundServerDevice(options_.sink)) return "none";
  if (!soundServer_) {
    log_.write("sink " + narrow(options_.sink) + " unusable (" + serverWhy + "), using none");
    return "none";
  }
  // Opens no stream yet; only the choice and the device name are kept for playback.
  soundServerSink_ = true;
  sinkDevice_ = soundServerDeviceName(options_.sink);
  return narrow(options_.sink);
}

bool Sampler::makeChannels() {
  channels_ = std::make_unique<ipc::SamplerChannels>(prefix_);
  const std::pair<bool, const std::wstring*> channels[] = {
      {usable(channels_->actionRequest), &channels_->actionRequest.name()},
      {usable(channels_->actionResponse), &channels_->actionResponse.name()},
      {usable(channels_->bufferRequest), &channels_->bufferRequest.name()},
      {usable(channels_->bufferResponse), &channels_->bufferResponse.name()},
      {usable(channels_->inputData), &channels_->inputData.name()}};
  for (const auto& [isUsable, name] : channels) {
    if (!isUsable) {
      log_.write("channel unusable name=" + narrow(*name));
      return false;
    }
  }
  if (options_.launchToken != 0) {
    // The host reads the sequence record: it is written from the first block.
    sequenceMemory_ = std::make_unique<ipc::SharedMemory>(
        ipc::blockName(prefix_, ipc::kInputSequenceKind), ipc::InputSequenceRecordBlock::kSize);
    sequence_.processId = platform::currentProcessId();
    sequence_.launchToken = options_.launchToken;
    sequence_.startStamp = static_cast<std::uint64_t>(
        std::chrono::system_clock::now().time_since_epoch() / std::chrono::microseconds(1));
    ipc::MutexLock hold(channels_->inputData.mutexHandle());
    if (!hold.held() ||
        !ipc::InputSequenceRecordBlock::encode(sequenceMemory_->bytes(), sequence_)) {
      // The host then reads by contents, as from a sampler that writes none.
      log_.write("sequence record unusable name=" + narrow(sequenceMemory_->name()) +
                 ", writing none");
      sequenceMemory_.reset();
    }
    // Without them the answers carry no number, as to a host that writes none.
    for (auto [record, kind] : {std::pair{&actionNumbers_, ipc::kActionRequestNumberKind},
                                std::pair{&bufferNumbers_, ipc::kBufferRequestNumberKind}}) {
      *record = std::make_unique<ipc::SharedMemory>(ipc::blockName(prefix_, kind),
                                                    ipc::RequestNumberRecord::kSize);
      if ((*record)->bytes().empty()) {
        log_.write("channel unusable name=" + narrow((*record)->name()));
        record->reset();
      }
    }
  }
  return true;
}

void Sampler::startThreads() {
  // The capture thread first: its priority line comes before anything the
  // servers log, an exit asked for by a fault included.
  std::promise<void> captureRaised;
  threads_.emplace_back([this, &captureRaised] { captureLoop(captureRaised); });
  captureRaised.get_future().wait();
  threads_.emplace_back([this] {
    serve(channels_->actionRequest, channels_->actionResponse, actionNumbers_.get(), false);
  });
  threads_.emplace_back([this] {
    serve(channels_->bufferRequest, channels_->bufferResponse, bufferNumbers_.get(), true);
  });
  threads_.emplace_back([this] { playbackLoop(); });
}

std::string Sampler::watchHost() {
  // The host is whoever sends the requests: the servers open the process a
  // request names (noteHost) and this thread watches it.
  ipc::KernelHandle host;
  std::string reason;
  while (reason.empty()) {
    {
      const platform::MutexGuard lock(hostMutex_);
      if (newHost_) host = std::move(newHost_);
      if (hostGone_) reason = "host-gone";
    }
    if (!reason.empty()) break;
    if (!hostWake_) {
      if (host) {
        if (platform::waitForSingleObject(host.get(), kHostWatchMs) == platform::kWaitObject0) {
          reason = "host-gone";
        }
      } else {
        platform::sleepMs(kHostWatchMs);
        if (msSinceStart() > kNoHostExitMs) reason = "no-host";
      }
      continue;
    }
    // Until the host ends or another is noted; without a host until the
    // time for one has passed.
    if (host) {
      const platform::Handle handles[] = {host.get(), hostWake_.get()};
      const std::uint32_t wait = platform::waitForMultipleObjects(handles, 2, platform::kInfinite);
      if (wait == platform::kWaitObject0) reason = "host-gone";
      if (wait == platform::kWaitFailed) platform::sleepMs(kHostWatchMs);  // never spin
    } else {
      const std::uint32_t since = msSinceStart();
      if (since > kNoHostExitMs) {
        reason = "no-host";
      } else if (platform::waitForSingleObject(hostWake_.get(), kNoHostExitMs - since + 1) ==
                 platform::kWaitFailed) {
        platform::sleepMs(kHostWatchMs);
      }
    }
  }
  return reason;
}

void Sampler::wakeEveryThread() {
  stop_ = true;
  for (const ipc::KernelHandle* wake :
       {&actionWake_, &bufferWake_, &playbackWake_, &captureWake_, &hostWake_}) {
    if (*wake) platform::setEvent(wake->get());
  }
}

void Sampler::stopThreads() {
  wakeEveryThread();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  const platform::MutexGuard lock(stateMutex_);
  playing_.clear();  // closes the sinks
}

// ---- actions ----------------------------------------------------------------

void Sampler::noteHost(std::uint32_t processId) {
  if (processId == 0 || processId == platform::currentProcessId()) return;
  const platform::MutexGuard lock(hostMutex_);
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
  if (hostWake_) platform::setEvent(hostWake_.get());
}

void Sampler::serve(const ipc::ActionRequestChannel& request,
                    const ipc::ActionResponseChannel& response, const ipc::SharedMemory* numbers,
                    bool bufferPair) {
  const ipc::KernelHandle& wake = bufferPair ? bufferWake_ : actionWake_;
  const platform::Handle handles[] = {request.eventHandle(), wake.get()};
  while (!stop_) {
    // Until a request comes or the threads stop.
    const std::uint32_t wait =
        wake ? platform::waitForMultipleObjects(handles, 2, platform::kInfinite)
             : platform::waitForSingleObject(request.eventHandle(), kRequestPollMs);
    if (wait != platform::kWaitObject0) {
      if (wait == platform::kWaitFailed) platform::sleepMs(kRequestPollMs);  // never spin
      continue;
    }
    std::byte raw[ipc::ActionRequestBlock::kSize];
    std::memcpy(raw, request.bytes().data(), sizeof raw);  // the host may write again meanwhile
    // Read after the copy: a request the host replaced in between fails the
    // record's check and is answered without a number.
    const std::uint64_t number =
        numbers == nullptr
            ? 0
            : ipc::RequestNumberRecord::numberFor(numbers->bytes(), options_.launchToken, raw);
    const std::optional<ipc::ActionRequest> decoded = ipc::ActionRequestBlock::decode(raw);
    if (!decoded) continue;
    const ipc::ActionRequest& req = *decoded;
    exitIfFaultOnAction(req);
    noteHost(req.hostPid);
    if (leftUnansweredByFault(req)) continue;
    delayAnswerIfFaultAsks();
    const Answer answer = dispatch(req, bufferPair);
    log_.write("action=" + std::to_string(req.action) + " context=" + std::to_string(req.context) +
               " param1=" + std::to_string(req.param1) + " running=" + std::to_string(req.running) +
               " result=" + std::to_string(answer.result) +
               " value=" + std::to_string(answer.value));
    if (!ipc::ActionResponseBlock::encode(response.bytes(),
                                          {answer.result, answer.value, number})) {
      continue;  // cannot happen: the block has its size
    }
    response.setEvent();
    endOrHangIfFaultAsks(++answered_);
  }
}

Sampler::Answer Sampler::dispatch(const ipc::ActionRequest& request, bool bufferPair) {
  const std::int64_t context = request.context;
  // The buffer pair carries the playing-buffer query only.
  if (bufferPair && request.action != ipc::actionCode(Action::kPlayingBuffer)) return {};
  const platform::MutexGuard lock(stateMutex_);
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
      if (captureWake_) platform::setEvent(captureWake_.get());
      return {1, 0};
    }
    case Action::kStopCapture:
      // How many blocks each context got, so that a host's counts of what
      // it received and lost can be checked against what was written.
      for (auto entry = capturing_.begin(); entry != capturing_.end();) {
        if (context != ipc::kAllContexts && entry->first != context) {
          ++entry;
          continue;
        }
        log_.write("capture stopped context=" + std::to_string(entry->first) +
                   " blocks=" + std::to_string(entry->second.sequence));
        entry = capturing_.erase(entry);
      }
      return {1, 0};
    case Action::kIsCapturing:
      return {static_cast<std::uint8_t>(capturing_.count(context) != 0 ? 1 : 0), 0};
    case Action::kStartPlayback:
      return startPlayback(context, request.param1);
    case Action::kStopPlayback:
      stopPlayback(context);
      return {1, 0};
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

// Called with stateMutex_ held. An empty path, an unreadable file or a uid without a section puts
// the defaults back, so a reload does not keep values from an earlier load.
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
  // Logs the values now in force, defaults included; "-" marks that no section was found.
  log_.write("settings file=" + narrow(path) + (file ? "" : " (unreadable)") +
             " uid=" + std::to_string(uidLow) + " section=" + (section.empty() ? "-" : section) +
             " InputVoiceValue=" + std::to_string(settings_.inputVolume) +
             " InPutMute=" + std::to_string(settings_.inputMute ? 1 : 0) +
             " OutPutVoiceValue=" + std::to_string(settings_.outputVolume) +
             " OutPutMute=" + std::to_string(settings_.outputMute ? 1 : 0));
}
}  // namespace audiosample
