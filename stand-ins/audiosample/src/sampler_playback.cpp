// The playback side: the contexts the actions start and stop, the thread
// that reads their output channels, and the play-out of each context's queue
// into its sink or its sound-server stream at real time.
#include "sampler.h"

#include <algorithm>

#include "platform/files/file_system.h"
#include "platform/time/clock.h"

namespace audiosample {
namespace {

// Bounds each wait, so that queued audio is played out and stop_ is seen even when no channel
// signals.
constexpr std::uint32_t kPlaybackPollMs = 5;

}  // namespace

// Under stateMutex_ (dispatch).
Sampler::Answer Sampler::startPlayback(std::int64_t context, std::int32_t startValue) {
  if (context == ipc::kAllContexts) return {};
  if (const auto found = playing_.find(context); found != playing_.end()) {
    found->second->startValue = startValue;
    return {1, 0};
  }
  if (playing_.size() >= kMaximumPlaybackContexts) return {};
  auto playback = std::make_shared<PlaybackContext>();
  playback->context = context;
  playback->startValue = startValue;
  playback->channel =
      std::make_unique<ipc::OutputTransferChannel>(ipc::outputChannelBlockName(prefix_, context));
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
  if (playbackWake_) platform::setEvent(playbackWake_.get());
  return {1, 0};
}

// Under stateMutex_ (dispatch).
void Sampler::stopPlayback(std::int64_t context) {
  // The playback thread may still hold the context in its list for this round. The flag makes
  // playOut leave it alone, while the shared pointer keeps its channel alive until that list is
  // cleared.
  const auto stopOne = [](PlaybackContext& playback) { playback.stopped = true; };
  if (context == ipc::kAllContexts) {
    for (auto& [number, playback] : playing_) stopOne(*playback);
    playing_.clear();
  } else if (const auto found = playing_.find(context); found != playing_.end()) {
    stopOne(*found->second);
    playing_.erase(found);
  }
}

// Takes the channel's mutex and stateMutex_ one after the other, never together: the data is
// copied out of the shared block under the first, then queued under the second.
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
    const platform::MutexGuard lock(stateMutex_);
    // The context as it plays now: a context stopped and started again has
    // a new entry whose channel shares this one's block and event, and the
    // signal may have come through the old entry still in this thread's list.
    const auto found = playing_.find(playback.context);
    if (found == playing_.end()) return;
    PlaybackContext& target = *found->second;
    // The play-out clock restarts when audio arrives after a gap. Otherwise the gap would count as
    // time due: after 3 idle seconds, 132,300 frames would be played at once.
    if (target.queue.empty()) target.playedUntil = Clock::now();
    target.queue.insert(target.queue.end(), data.begin(), data.end());
    if (target.queue.size() > kMaximumQueuedBytes) {
      // The oldest audio goes first, rounded up to whole frames so that the channels stay aligned.
      // With 352,805 bytes queued the excess is 5, so 8 are dropped and 352,797 remain.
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

// Moves audio from the queue by one of two clocks: with a device, as much as its ring has room
// for; without one, as much as the elapsed time calls for.
void Sampler::playOut(PlaybackContext& playback, Clock::time_point now) {
  const platform::MutexGuard lock(stateMutex_);
  if (playback.stopped) return;
  if (playback.device) {
    if (const auto why = playback.device->failure()) {
      log_.write("play-out context=" + std::to_string(playback.context) + " sink lost (" + *why +
                 "), using none");
      playback.device.reset();
      // Time the device was playing must not count as due, so the timed path below starts from now
      // and plays nothing until the next round.
      playback.playedUntil = now;
    } else {
      // The server's clock plays it: keep its staging ring topped up.
      std::size_t bytes = std::min(playback.device->room(), playback.queue.size());
      // A partial frame waits in the queue for its remaining bytes: of 10 queued, 8 are written.
      bytes -= bytes % kBytesPerFrame;
      if (bytes == 0) return;
      std::vector<std::byte> played(playback.queue.begin(),
                                    playback.queue.begin() + static_cast<std::ptrdiff_t>(bytes));
      playback.queue.erase(playback.queue.begin(),
                           playback.queue.begin() + static_cast<std::ptrdiff_t>(bytes));
      // Gain is applied on leaving the queue, so a changed volume or mute also affects audio that
      // was already waiting.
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
  // Rounded down to whole frames: 5,000 us gives 220 frames, or 880 bytes.
  const auto dueFrames = static_cast<std::size_t>(elapsedUs * kSampleRate / 1'000'000);
  if (dueFrames == 0) return;
  std::size_t bytes = std::min(dueFrames * kBytesPerFrame, playback.queue.size());
  const std::size_t frames = (bytes + kBytesPerFrame - 1) / kBytesPerFrame;
  // Advances by the frames taken rather than to now, so the remainder carries over: 220 frames
  // account for 4,988 us, and the other 12 of 5,000 count next time.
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
    // Set before the attempt, so that a failed open is not repeated every few milliseconds. The
    // context then plays by the steady clock.
    playback->deviceTried = true;
    // Made outside stateMutex_: it takes the server's loop lock.
    std::string why;
    std::unique_ptr<PlaybackStream> stream = soundServer_->openPlayback(
        sinkDevice_, "context=" + std::to_string(playback->context), why);
    if (!stream) {
      log_.write("play-out context=" + std::to_string(playback->context) + " sink unusable (" +
                 why + "), using none");
    }
    const platform::MutexGuard lock(stateMutex_);
    playback->device = std::move(stream);
    // Leaves out the time spent opening, which would otherwise be due at once if there is no
    // stream.
    playback->playedUntil = Clock::now();
  }
}

void Sampler::playbackLoop() {
  std::vector<std::shared_ptr<PlaybackContext>> open;
  std::vector<platform::Handle> events;
  std::vector<std::unique_ptr<ipc::MutexLock>> heldForever;  // fault: until the process ends
  while (!stop_) {
    open.clear();
    events.clear();
    {
      const platform::MutexGuard lock(stateMutex_);
      for (const auto& [context, playback] : playing_) {
        if (open.size() == platform::kMaximumWaitObjects - 1) break;  // room for the wake
        open.push_back(playback);
        events.push_back(playback->channel->eventHandle());
      }
    }
    openPlaybackDevices(open);
    const bool holdOutput = holdOutputMutexesIfFaultAsks(open, heldForever);
    if (playbackWake_) events.push_back(playbackWake_.get());
    if (events.empty()) {
      platform::sleepMs(kPlaybackPollMs);
      continue;
    }
    // Playing contexts are played out at real time; with none the thread
    // sleeps until one starts (or the threads stop).
    const std::uint32_t wait = platform::waitForMultipleObjects(
        events.data(), events.size(), open.empty() ? platform::kInfinite : kPlaybackPollMs);
    if (wait < open.size() && !holdOutput) {
      // As a sampler held up between the signal and the take.
      if (options_.faults.takeLateMs != 0) platform::sleepMs(options_.faults.takeLateMs);
      readOutput(*open[wait]);
    }
    if (wait == platform::kWaitFailed) platform::sleepMs(kPlaybackPollMs);
    const auto now = Clock::now();
    for (const auto& playback : open) playOut(*playback, now);
  }
}

}  // namespace audiosample
