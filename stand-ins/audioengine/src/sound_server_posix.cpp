// The engine's sound server link on our libpulse connection
// (stand-ins/pulse). The server's callbacks run on the connection's thread
// with its loop lock held and take nothing but the leaf mutexes below
// (device lists, a recording's buffer) and the event sink. No caller ever
// waits for the server except the connection itself, which gives up after
// kConnectLimit.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "audio_source.h"
#include "audioengine/engine_test_hooks.h"
#include "platform/process/thread_priority.h"
#include "pulse_loop.h"
#include "pulse_stream.h"
#include "recording_buffer.h"
#include "sound_server.h"

namespace audioengine {
namespace {

using pulse::errorText;
using pulse::LoopLock;

constexpr auto kConnectLimit = std::chrono::seconds(2);
// The server delivers captured audio every 10 ms, not in its default chunks of seconds.
constexpr auto kRecordFragmentBytes = static_cast<std::uint32_t>(kBytesPerBlock);
// Unread captured audio beyond half a second is dropped, oldest first.
constexpr std::size_t kRecordBacklogBytes = 50 * kBytesPerBlock;
// The server holds about 150 ms of playback (some 60 of it in the sink's
// own buffer, the rest in the stream's): enough to play on while a loaded
// machine, or a runtime that stops our threads, holds the whole engine up
// for some tens of milliseconds, which a server holding 50 ms (35 of them
// for the stream) cannot bridge. It asks for more every 10 ms and starts
// (again, after running dry) once it has 10 ms.
constexpr auto kPlaybackTargetBytes = static_cast<std::uint32_t>(15 * kBytesPerBlock);
constexpr auto kPlaybackStartBytes = static_cast<std::uint32_t>(kBytesPerBlock);
constexpr auto kPlaybackRequestBytes = static_cast<std::uint32_t>(kBytesPerBlock);
constexpr std::uint32_t kServerChooses = static_cast<std::uint32_t>(-1);

pa_buffer_attr serverChosenAttributes() {
  return {kServerChooses, kServerChooses, kServerChooses, kServerChooses, kServerChooses};
}

const char* deviceOrDefault(const std::string& device, const char* theDefault) {
  return device.empty() ? theDefault : device.c_str();
}

// Says on stderr that the context refused a stream (at once).
void reportRefusedStream(const pulse::Stream& stream, const char* role, const std::string& device) {
  std::fprintf(stderr, "AudioEngine: no %s stream for %s: %s\n", role,
               deviceOrDefault(device, "the default device"),
               errorText(stream.loop().context()).c_str());
}

// Reports a stream the server ended (its device went away, the server quit).
void reportStreamFailure(pa_stream* stream, pa_stream_state_t state) {
  if (state == PA_STREAM_FAILED) {
    const char* device = pa_stream_get_device_name(stream);
    std::fprintf(stderr, "AudioEngine: sound server stream on %s ended: %s\n",
                 device != nullptr ? device : "its device",
                 errorText(pa_stream_get_context(stream)).c_str());
  }
}

// Owned by one capture stream; filled by the main loop thread, read by the
// capture thread through buffer_.
class PulseRecording final : public ServerRecording, private pulse::StreamEvents {
 public:
  PulseRecording(const std::shared_ptr<pulse::Loop>& loop, const std::string& device)
      : stream_(loop, *this, kRole) {
    if (stream_.handle() == nullptr) {
      reportRefusedStream(stream_, kRole, device);
      return;
    }
    const LoopLock lock(*loop);
    pa_buffer_attr attributes = serverChosenAttributes();
    attributes.fragsize = kRecordFragmentBytes;
    if (!stream_.connectRecord(device, attributes)) {
      std::fprintf(stderr, "AudioEngine: cannot record from %s: %s\n",
                   deviceOrDefault(device, "the default source"),
                   errorText(loop->context()).c_str());
    }
  }

  bool next(std::int16_t* frames, std::size_t frameCount) override {
    return buffer_.next(frames, frameCount);
  }
  void interrupt() override { buffer_.interrupt(); }
  bool ended() override { return buffer_.ended(); }

 private:
  static constexpr const char* kRole = "AudioEngine capture";

  void onEnded(pa_stream* stream, pa_stream_state_t state) override {
    reportStreamFailure(stream, state);
    buffer_.end();
  }
  void onCaptured(const std::byte* data, std::size_t bytes) override {
    buffer_.append(reinterpret_cast<const char*>(data), bytes);  // null data: a hole
  }

  RecordingBuffer buffer_{kRecordBacklogBytes};
  pulse::Stream stream_;  // last: it ends before buffer_
};

// Owned by one output stream; every call takes the main loop lock.
class PulsePlayback final : public ServerPlayback, private pulse::StreamEvents {
 public:
  PulsePlayback(const std::shared_ptr<pulse::Loop>& loop, const std::string& device)
      : stream_(loop, *this, kRole) {
    if (stream_.handle() == nullptr) {
      reportRefusedStream(stream_, kRole, device);
      return;
    }
    const LoopLock lock(*loop);
    pa_buffer_attr attributes = serverChosenAttributes();
    attributes.tlength = kPlaybackTargetBytes;
    attributes.prebuf = kPlaybackStartBytes;
    attributes.minreq = kPlaybackRequestBytes;
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (!stream_.connectPlayback(device, attributes, flags)) {
      std::fprintf(stderr, "AudioEngine: cannot play to %s: %s\n",
                   deviceOrDefault(device, "the default sink"), errorText(loop->context()).c_str());
    }
  }

  ~PulsePlayback() override {
    const LoopLock lock(stream_.loop());
    cancelDrain();  // its callback must not come any more
  }
  PulsePlayback(const PulsePlayback&) = delete;
  PulsePlayback& operator=(const PulsePlayback&) = delete;

  std::size_t writableBytes() override {
    const LoopLock lock(stream_.loop());
    return stream_.writableBytes();
  }

  void write(const std::uint8_t* data, std::size_t length) override {
    const LoopLock lock(stream_.loop());
    if (stream_.ready() && length > 0) {
      (void)pa_stream_write(stream_.handle(), data, length, nullptr, 0, PA_SEEK_RELATIVE);
    }
  }

  std::size_t heldBytes() override {
    const LoopLock lock(stream_.loop());
    pa_usec_t latency = 0;
    int negative = 0;
    if (!stream_.ready() || pa_stream_get_latency(stream_.handle(), &latency, &negative) < 0 ||
        negative != 0) {
      return 0;
    }
    return pa_usec_to_bytes(latency, &pulse::kStreamFormat);
  }

  bool drain(std::chrono::milliseconds limit) override {
    {
      const LoopLock lock(stream_.loop());
      if (!stream_.ready()) return true;
      {
        const std::lock_guard drainLock(drainMutex_);
        drained_ = false;
      }
      cancelDrain();
      drainOperation_ = pa_stream_drain(stream_.handle(), onDrained, this);
      if (drainOperation_ == nullptr) return false;
    }
    std::unique_lock lock(drainMutex_);
    return drainedSignal_.wait_for(lock, limit, [this] { return drained_; });
  }

 private:
  static constexpr const char* kRole = "AudioEngine output";

  void onEnded(pa_stream* stream, pa_stream_state_t state) override {
    reportStreamFailure(stream, state);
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

  pa_operation* drainOperation_ = nullptr;  // guarded by the main loop lock
  std::mutex drainMutex_;
  std::condition_variable drainedSignal_;
  bool drained_ = false;  // guarded by drainMutex_
  pulse::Stream stream_;  // last: it ends before the rest
};

// Owned jointly by an engine and its streams. lifeMutex_ guards which
// connection is open (taken by record(), play() and shutdown()); mutex_
// guards what the callbacks record for other threads.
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
    if (loop_ == nullptr) return nullptr;
    return std::make_unique<PulseRecording>(loop_, deviceName);
  }

  std::unique_ptr<ServerPlayback> play(const std::string& deviceName) override {
    const std::lock_guard life(lifeMutex_);
    if (loop_ == nullptr) return nullptr;
    return std::make_unique<PulsePlayback>(loop_, deviceName);
  }

  void shutdown() override;

 private:
  static std::size_t listOf(int side) { return side == kOutputSide ? 1 : 0; }

  void noteContextState(pa_context* context);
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
  std::shared_ptr<pulse::Loop> loop_;  // guarded by lifeMutex_; null once shut down

  std::mutex mutex_;
  bool wasReady_ = false;               // guarded by mutex_
  int listingsPending_ = 2;             // guarded by mutex_
  std::vector<ServerDevice> lists_[2];  // guarded by mutex_
};

bool PulseConnection::open(std::string& why) {
  const std::lock_guard life(lifeMutex_);
  const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
  pulse::Loop::Setup setup;
  setup.clientName = "AudioEngine";
  // The loop's thread sends the output streams' audio and receives the
  // captured: raised as the output thread that feeds it. The priority stays
  // with the thread once the object has gone.
  setup.onLoopThread = [] { const platform::AudioThreadPriority priority; };
  setup.onContextState = [this](pa_context* context) { noteContextState(context); };
  loop_ = pulse::Loop::connect(std::move(setup), kConnectLimit, why);
  if (loop_ == nullptr) return false;
  const LoopLock lock(*loop_);
  pa_context* const context = loop_->context();
  pa_context_set_subscribe_callback(context, onSubscription, this);
  const auto mask =
      static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK);
  for (pa_operation* operation :
       {pa_context_subscribe(context, mask, nullptr, nullptr),
        pa_context_get_source_info_list(context, onInfo<kInputSide, true, pa_source_info>, this),
        pa_context_get_sink_info_list(context, onInfo<kOutputSide, true, pa_sink_info>, this)}) {
    if (operation != nullptr) pa_operation_unref(operation);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const bool listed = loop_->waitUnderLock(
      [this] {
        const std::lock_guard lists(mutex_);
        return listingsPending_ == 0;
      },
      std::max(left, std::chrono::milliseconds(0)));
  if (!listed) {
    why = "the server did not list its devices within 2 s";
    return false;
  }
  return true;
}

void PulseConnection::shutdown() {
  const std::lock_guard life(lifeMutex_);
  if (loop_ == nullptr) return;
  loop_->end();
  loop_ = nullptr;
}

void PulseConnection::noteContextState(pa_context* context) {
  const pa_context_state_t state = pa_context_get_state(context);
  bool lost = false;
  {
    const std::lock_guard lock(mutex_);
    if (state == PA_CONTEXT_READY) wasReady_ = true;
    lost = wasReady_ && !PA_CONTEXT_IS_GOOD(state);
    // A lost server lists nothing more: nobody waits for a listing that never comes.
    if (!PA_CONTEXT_IS_GOOD(state)) listingsPending_ = 0;
  }
  if (lost) {
    std::fprintf(stderr, "AudioEngine: lost the sound server: %s\n", errorText(context).c_str());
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
