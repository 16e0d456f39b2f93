// The sound server link through libpulse's threaded main loop. Every libpulse
// object is touched only under the main loop's lock; the server's callbacks
// run on the main loop's thread with that lock held and take nothing but
// the leaf mutexes below (device lists, a recording's buffer) and the event
// sink. No caller ever waits for the server except the connection itself,
// which gives up after kConnectLimit.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio_source.h"
#include "audioengine/engine_test_hooks.h"
#include "recording_buffer.h"
#include "sound_server.h"

namespace audioengine {
namespace {

constexpr auto kConnectLimit = std::chrono::seconds(2);
constexpr std::size_t kFrameBytes = 2 * kCaptureChannels;
// The server delivers captured audio every 10 ms, not in its default chunks of seconds.
constexpr auto kRecordFragmentBytes = static_cast<std::uint32_t>(kBytesPerBlock);
// Unread captured audio beyond half a second is dropped, oldest first.
constexpr std::size_t kRecordBacklogBytes = 50 * kBytesPerBlock;
// The server holds about 50 ms of playback; it asks for more every 10 ms and
// starts (again, after running dry) once it has 10 ms.
constexpr auto kPlaybackTargetBytes = static_cast<std::uint32_t>(5 * kBytesPerBlock);
constexpr auto kPlaybackStartBytes = static_cast<std::uint32_t>(kBytesPerBlock);
constexpr auto kPlaybackRequestBytes = static_cast<std::uint32_t>(kBytesPerBlock);
constexpr std::uint32_t kServerChooses = static_cast<std::uint32_t>(-1);

pa_sample_spec streamSpec() {
  return {PA_SAMPLE_S16LE, static_cast<std::uint32_t>(kCaptureRate),
          static_cast<std::uint8_t>(kCaptureChannels)};
}

pa_buffer_attr serverChosenAttributes() {
  return {kServerChooses, kServerChooses, kServerChooses, kServerChooses, kServerChooses};
}

class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) {
    pa_threaded_mainloop_lock(loop_);
  }
  ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

std::string contextError(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

// A new stream of our format on the context; null (with a line on stderr)
// when the server refuses. Called under the main loop lock.
pa_stream* newStream(pa_context* context, const char* role, const std::string& device) {
  const pa_sample_spec format = streamSpec();
  pa_channel_map stereo;
  pa_channel_map_init_stereo(&stereo);
  pa_stream* stream = pa_stream_new(context, role, &format, &stereo);
  if (stream == nullptr) {
    std::fprintf(stderr, "AudioEngine: no %s stream for %s: %s\n", role,
                 device.empty() ? "the default device" : device.c_str(),
                 contextError(context).c_str());
  }
  return stream;
}

// Reports a stream the server ended (its device went away, the server quit).
void reportStreamFailure(pa_stream* stream, void*) {
  if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
    const char* device = pa_stream_get_device_name(stream);
    std::fprintf(stderr, "AudioEngine: sound server stream on %s ended: %s\n",
                 device != nullptr ? device : "its device",
                 contextError(pa_stream_get_context(stream)).c_str());
  }
}

// Ends a stream: no callback runs after this. Called under the main loop lock.
void endStream(pa_stream*& stream) {
  if (stream == nullptr) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  (void)pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

// Owned by one capture stream; filled by the main loop thread, read by the
// capture thread through buffer_.
class PulseRecording final : public ServerRecording {
 public:
  PulseRecording(pa_threaded_mainloop* loop, pa_context* context, const std::string& device)
      : loop_(loop) {
    const MainloopLock lock(loop_);
    stream_ = newStream(context, "AudioEngine capture", device);
    if (stream_ == nullptr) return;
    pa_stream_set_state_callback(stream_, reportStreamFailure, nullptr);
    pa_stream_set_read_callback(stream_, onReadable, this);
    pa_buffer_attr attributes = serverChosenAttributes();
    attributes.fragsize = kRecordFragmentBytes;
    if (pa_stream_connect_record(stream_, device.empty() ? nullptr : device.c_str(), &attributes,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
      std::fprintf(stderr, "AudioEngine: cannot record from %s: %s\n",
                   device.empty() ? "the default source" : device.c_str(),
                   contextError(context).c_str());
    }
  }

  ~PulseRecording() override {
    const MainloopLock lock(loop_);
    endStream(stream_);
  }
  PulseRecording(const PulseRecording&) = delete;
  PulseRecording& operator=(const PulseRecording&) = delete;

  bool next(std::int16_t* frames, std::size_t frameCount) override {
    return buffer_.next(frames, frameCount);
  }
  void interrupt() override { buffer_.interrupt(); }

 private:
  static void onReadable(pa_stream* stream, std::size_t, void* self) {
    auto* recording = static_cast<PulseRecording*>(self);
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t length = 0;
      if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) return;
      recording->buffer_.append(static_cast<const char*>(data), length);  // null data: a hole
      (void)pa_stream_drop(stream);
    }
  }

  pa_threaded_mainloop* const loop_;
  pa_stream* stream_ = nullptr;  // guarded by the main loop lock
  RecordingBuffer buffer_{kRecordBacklogBytes};
};

// Owned by one output stream; every call takes the main loop lock.
class PulsePlayback final : public ServerPlayback {
 public:
  PulsePlayback(pa_threaded_mainloop* loop, pa_context* context, const std::string& device)
      : loop_(loop) {
    const MainloopLock lock(loop_);
    stream_ = newStream(context, "AudioEngine output", device);
    if (stream_ == nullptr) return;
    pa_stream_set_state_callback(stream_, reportStreamFailure, nullptr);
    pa_buffer_attr attributes = serverChosenAttributes();
    attributes.tlength = kPlaybackTargetBytes;
    attributes.prebuf = kPlaybackStartBytes;
    attributes.minreq = kPlaybackRequestBytes;
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(stream_, device.empty() ? nullptr : device.c_str(), &attributes,
                                   flags, nullptr, nullptr) < 0) {
      std::fprintf(stderr, "AudioEngine: cannot play to %s: %s\n",
                   device.empty() ? "the default sink" : device.c_str(),
                   contextError(context).c_str());
    }
  }

  ~PulsePlayback() override {
    const MainloopLock lock(loop_);
    cancelDrain();  // its callback must not come any more
    endStream(stream_);
  }
  PulsePlayback(const PulsePlayback&) = delete;
  PulsePlayback& operator=(const PulsePlayback&) = delete;

  std::size_t writableBytes() override {
    const MainloopLock lock(loop_);
    if (!ready()) return 0;
    const std::size_t writable = pa_stream_writable_size(stream_);
    if (writable == static_cast<std::size_t>(-1)) return 0;
    return writable / kFrameBytes * kFrameBytes;
  }

  void write(const std::uint8_t* data, std::size_t length) override {
    const MainloopLock lock(loop_);
    if (ready() && length > 0) {
      (void)pa_stream_write(stream_, data, length, nullptr, 0, PA_SEEK_RELATIVE);
    }
  }

  std::size_t heldBytes() override {
    const MainloopLock lock(loop_);
    pa_usec_t latency = 0;
    int negative = 0;
    if (!ready() || pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative != 0) {
      return 0;
    }
    const pa_sample_spec format = streamSpec();
    return pa_usec_to_bytes(latency, &format);
  }

  bool drain(std::chrono::milliseconds limit) override {
    {
      const MainloopLock lock(loop_);
      if (!ready()) return true;
      {
        const std::lock_guard drainLock(drainMutex_);
        drained_ = false;
      }
      cancelDrain();
      drainOperation_ = pa_stream_drain(stream_, onDrained, this);
      if (drainOperation_ == nullptr) return false;
    }
    std::unique_lock lock(drainMutex_);
    return drainedSignal_.wait_for(lock, limit, [this] { return drained_; });
  }

 private:
  bool ready() const {
    return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  // Under the main loop lock.
  void cancelDrain() {
    if (drainOperation_ == nullptr) return;
    pa_operation_cancel(drainOperation_);
    pa_operation_unref(drainOperation_);
    drainOperation_ = nullptr;
  }

  static void onDrained(pa_stream*, int, void* self) {
    auto* playback = static_cast<PulsePlayback*>(self);
    pa_operation_unref(playback->drainOperation_);
    playback->drainOperation_ = nullptr;
    const std::lock_guard lock(playback->drainMutex_);
    playback->drained_ = true;
    playback->drainedSignal_.notify_all();
  }

  pa_threaded_mainloop* const loop_;
  pa_stream* stream_ = nullptr;             // guarded by the main loop lock
  pa_operation* drainOperation_ = nullptr;  // guarded by the main loop lock
  std::mutex drainMutex_;
  std::condition_variable drainedSignal_;
  bool drained_ = false;  // guarded by drainMutex_
};

// Owned jointly by an engine and its streams. lifeMutex_ guards the main
// loop's existence (taken by record(), play() and shutdown()); mutex_ guards
// what the callbacks record for other threads.
class PulseConnection final : public SoundServer {
 public:
  explicit PulseConnection(ServerEventSink events) : events_(std::move(events)) {}
  ~PulseConnection() override { shutdown(); }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  bool open(std::string& why);

  std::vector<ServerDevice> devices(int side) override {
    const std::lock_guard lock(mutex_);
    return lists_[listOf(side)];
  }

  std::unique_ptr<ServerRecording> record(const std::string& deviceName) override {
    const std::lock_guard life(lifeMutex_);
    if (loop_ == nullptr || context_ == nullptr) return nullptr;
    return std::make_unique<PulseRecording>(loop_, context_, deviceName);
  }

  std::unique_ptr<ServerPlayback> play(const std::string& deviceName) override {
    const std::lock_guard life(lifeMutex_);
    if (loop_ == nullptr || context_ == nullptr) return nullptr;
    return std::make_unique<PulsePlayback>(loop_, context_, deviceName);
  }

  void shutdown() override;

 private:
  static std::size_t listOf(int side) { return side == kOutputSide ? 1 : 0; }

  static void onContextState(pa_context* context, void* self);
  static void onSubscription(pa_context* context, pa_subscription_event_type_t type,
                             std::uint32_t index, void* self);
  // Info callbacks for both sides, for the first listing and for a device
  // the server announced.
  template <int Side, bool Listing, typename Info>
  static void onInfo(pa_context*, const Info* info, int last, void* self);

  void noteDevice(int side, ServerDevice device, bool announce);
  void dropDevice(int side, std::uint32_t index);

  const ServerEventSink events_;

  std::mutex lifeMutex_;
  pa_threaded_mainloop* loop_ = nullptr;  // guarded by lifeMutex_
  pa_context* context_ = nullptr;         // guarded by lifeMutex_ and the main loop lock

  std::mutex mutex_;
  std::condition_variable changed_;
  pa_context_state_t state_ = PA_CONTEXT_UNCONNECTED;  // guarded by mutex_
  bool wasReady_ = false;                              // guarded by mutex_
  int listingsPending_ = 2;                            // guarded by mutex_
  std::vector<ServerDevice> lists_[2];                 // guarded by mutex_
};

bool PulseConnection::open(std::string& why) {
  const std::lock_guard life(lifeMutex_);
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) {
    why = "cannot make libpulse's main loop";
    return false;
  }
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "AudioEngine");
  if (context_ == nullptr) {
    why = "cannot make a libpulse context";
    return false;
  }
  pa_context_set_state_callback(context_, onContextState, this);
  pa_context_set_subscribe_callback(context_, onSubscription, this);
  // No autospawn: a stand-in must not start a sound server of its own.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    why = contextError(context_);
    return false;
  }
  if (pa_threaded_mainloop_start(loop_) < 0) {
    why = "cannot start libpulse's main loop thread";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
  bool ready = false;
  {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] {
      return state_ == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state_);
    });
    ready = state_ == PA_CONTEXT_READY;
  }
  if (!ready) {
    const MainloopLock lock(loop_);
    why = PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ? "no answer within 2 s"
                                                             : contextError(context_);
    return false;
  }
  {
    const MainloopLock lock(loop_);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SINK);
    for (pa_operation* operation :
         {pa_context_subscribe(context_, mask, nullptr, nullptr),
          pa_context_get_source_info_list(context_, onInfo<kInputSide, true, pa_source_info>, this),
          pa_context_get_sink_info_list(context_, onInfo<kOutputSide, true, pa_sink_info>, this)}) {
      if (operation != nullptr) pa_operation_unref(operation);
    }
  }
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, deadline, [this] { return listingsPending_ == 0; })) {
    why = "the server did not list its devices within 2 s";
    return false;
  }
  return true;
}

void PulseConnection::shutdown() {
  const std::lock_guard life(lifeMutex_);
  if (loop_ == nullptr) return;
  if (context_ != nullptr) {
    const MainloopLock lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

void PulseConnection::onContextState(pa_context* context, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  const pa_context_state_t state = pa_context_get_state(context);
  bool lost = false;
  {
    const std::lock_guard lock(connection->mutex_);
    connection->state_ = state;
    if (state == PA_CONTEXT_READY) connection->wasReady_ = true;
    lost = connection->wasReady_ && !PA_CONTEXT_IS_GOOD(state);
    // A lost server lists nothing more: nobody waits for a listing that never comes.
    if (!PA_CONTEXT_IS_GOOD(state)) connection->listingsPending_ = 0;
    connection->changed_.notify_all();
  }
  if (lost) {
    std::fprintf(stderr, "AudioEngine: lost the sound server: %s\n", contextError(context).c_str());
  }
}

void PulseConnection::onSubscription(pa_context* context, pa_subscription_event_type_t type,
                                     std::uint32_t index, void* self) {
  const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  int side = -1;
  if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) side = kInputSide;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK) side = kOutputSide;
  if (side < 0) return;
  auto* connection = static_cast<PulseConnection*>(self);
  if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
    connection->dropDevice(side, index);
    return;
  }
  // New, or changed (a new description): ask for its record.
  pa_operation* operation =
      side == kInputSide ? pa_context_get_source_info_by_index(
                               context, index, onInfo<kInputSide, false, pa_source_info>, self)
                         : pa_context_get_sink_info_by_index(
                               context, index, onInfo<kOutputSide, false, pa_sink_info>, self);
  if (operation != nullptr) pa_operation_unref(operation);
}

template <int Side, bool Listing, typename Info>
void PulseConnection::onInfo(pa_context*, const Info* info, int last, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  if (info != nullptr && last == 0) {
    ServerDevice device;
    device.index = info->index;
    device.name = info->name != nullptr ? info->name : "";
    device.description = info->description != nullptr ? info->description : device.name;
    connection->noteDevice(Side, std::move(device), !Listing);
    return;
  }
  if (Listing) {  // the end of the list (or an error, which ends it too)
    const std::lock_guard lock(connection->mutex_);
    if (connection->listingsPending_ > 0) --connection->listingsPending_;
    connection->changed_.notify_all();
  }
}

void PulseConnection::noteDevice(int side, ServerDevice device, bool announce) {
  ServerDeviceEvent event;
  {
    const std::lock_guard lock(mutex_);
    std::vector<ServerDevice>& list = lists_[listOf(side)];
    const auto known = std::find_if(list.begin(), list.end(), [&](const ServerDevice& seen) {
      return seen.index == device.index;
    });
    if (known != list.end()) {  // a change of a device we know: no event
      *known = std::move(device);
      return;
    }
    list.push_back(device);
    if (!announce) return;
    event = ServerDeviceEvent{side, DeviceChange::kAdded, std::move(device), list};
  }
  if (events_) events_(std::move(event));
}

void PulseConnection::dropDevice(int side, std::uint32_t index) {
  ServerDeviceEvent event;
  {
    const std::lock_guard lock(mutex_);
    std::vector<ServerDevice>& list = lists_[listOf(side)];
    const auto known = std::find_if(list.begin(), list.end(),
                                    [&](const ServerDevice& seen) { return seen.index == index; });
    if (known == list.end()) return;
    ServerDevice removed = std::move(*known);
    list.erase(known);
    event = ServerDeviceEvent{side, DeviceChange::kRemoved, std::move(removed), list};
  }
  if (events_) events_(std::move(event));
}

}  // namespace

std::shared_ptr<SoundServer> connectSoundServer(ServerEventSink events, std::string& why) {
  auto connection = std::make_shared<PulseConnection>(std::move(events));
  if (!connection->open(why)) {
    connection->shutdown();
    return nullptr;
  }
  return connection;
}

}  // namespace audioengine
