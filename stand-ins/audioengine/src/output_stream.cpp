#include "output_stream.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "audio_source.h"
#include "audioengine/engine_test_hooks.h"
#include "block_clock.h"
#include "journal.h"
#include "platform/process/thread_priority.h"

namespace audioengine {
namespace {

// An empty result means no file. With "wav:/tmp/out", stream "OutputStream#3" gives
// "/tmp/out/OutputStream-3.wav"; a bare "wav:" gives no path.
std::string sinkPath(const std::string& streamName) {
  const char* setting = std::getenv("AUDIOENGINE_SINK");
  const std::string_view text = setting != nullptr ? setting : "";
  if (!text.starts_with("wav:") || text.size() == 4) return {};
  std::string name = streamName;
  std::replace(name.begin(), name.end(), '#', '-');
  return std::string(text.substr(4)) + "/" + name + ".wav";  // "OutputStream-3.wav"
}

}  // namespace

OutputStream::OutputStream(std::shared_ptr<EngineState> engine)
    : name_(newObjectName("OutputStream")),
      engine_(std::move(engine)),
      attached_(engine_->attach(this)),
      format_{1, kCaptureChannels, kCaptureRate, kOutputByteRate, 4, 16, 0} {
  const std::string path = sinkPath(name_);
  if (!path.empty() && !sink_.open(path, kCaptureRate, kCaptureChannels)) {
    std::fprintf(stderr, "AudioEngine: cannot write %s\n", path.c_str());
  }
}

OutputStream::~OutputStream() {
  // Must come before mutex_ is taken: haltAll() holds the engine state's lock while halt() takes
  // mutex_, so the opposite order could deadlock. It also keeps haltAll() from reaching a stream
  // that is gone.
  if (attached_) engine_->detach(this);
  platform::MutexLock lock(mutex_);
  endThread(lock);
  sink_.close();
  objectEnded();
}

void OutputStream::release() {
  journalCall(name_, "release");
  delete this;
}

bool OutputStream::configure(std::uintptr_t format, std::uintptr_t size) {
  // Only 44,100 Hz two-channel 16-bit audio is played; the record is not read.
  return journalResult(true, name_, "configure",
                       Pointer{reinterpret_cast<const void*>(format), "data"},
                       static_cast<unsigned long long>(size));
}

// hadAudio_ stays set, so empty ticks after a flush still count as underruns; reset() clears that
// too.
void OutputStream::flush() {
  journalCall(name_, "flush");
  const platform::MutexGuard lock(mutex_);
  queue_.clear();
  queueStart_ = 0;
  wake_.notify_all();
}

void OutputStream::reset() {
  journalCall(name_, "reset");
  const platform::MutexGuard lock(mutex_);
  queue_.clear();
  queueStart_ = 0;
  underruns_ = 0;
  hadAudio_ = false;
  wake_.notify_all();
}

bool OutputStream::write(std::uintptr_t data, std::uintptr_t length) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  bool accepted = false;
  {
    const platform::MutexGuard lock(mutex_);
    const std::size_t waiting = queue_.size() - queueStart_;
    // A write is taken whole or refused whole. The subtraction cannot wrap, because waiting never
    // exceeds the capacity. With 300,000 of 352,800 bytes waiting, 52,800 more fit and 52,801 are
    // refused.
    if (bytes != nullptr && length > 0 && length <= kOutputQueueBytes - waiting) {
      // Played bytes are dropped here, so takeBlock() can just move queueStart_ instead of
      // shifting the string on every block.
      if (queueStart_ > 0) {
        queue_.erase(0, queueStart_);
        queueStart_ = 0;
      }
      queue_.append(reinterpret_cast<const char*>(bytes), length);
      hadAudio_ = true;
      accepted = true;
    }
  }
  return journalResult(accepted, name_, "write", Pointer{bytes, "data"},
                       static_cast<unsigned long long>(length));
}

// Applied when a block is taken, so it also changes audio that is already queued.
void OutputStream::setVolume(int volume) {
  journalCall(name_, "setVolume", volume);
  const platform::MutexGuard lock(mutex_);
  volume_ = std::clamp(volume, 0, 100);
}

int OutputStream::getVolume() {
  int volume = 0;
  {
    const platform::MutexGuard lock(mutex_);
    volume = volume_;
  }
  return journalResult(volume, name_, "getVolume");
}

bool OutputStream::isPlaying() {
  bool playing = false;
  {
    const platform::MutexGuard lock(mutex_);
    playing = state_ == kPlaying;
  }
  return journalResult(playing, name_, "isPlaying");
}

int OutputStream::bufferedBytes() {
  int waiting = 0;
  {
    const platform::MutexGuard lock(mutex_);
    waiting = static_cast<int>(queue_.size() - queueStart_);
  }
  return journalResult(waiting, name_, "bufferedBytes");
}

int OutputStream::bufferCapacity() {
  return journalResult(static_cast<int>(kOutputQueueBytes), name_, "bufferCapacity");
}

// The thread keeps ticking but takes nothing, and the queue is kept. A stopped stream stays
// stopped.
void OutputStream::pause() {
  journalCall(name_, "pause");
  const platform::MutexGuard lock(mutex_);
  if (state_ == kPlaying) state_ = kPaused;
}

void OutputStream::resume() {
  journalCall(name_, "resume");
  const platform::MutexGuard lock(mutex_);
  if (state_ == kPaused) state_ = kPlaying;
}

const void* OutputStream::format() {
  journalCall(name_, "format");
  return &format_;
}

bool OutputStream::isMuted() {
  bool muted = false;
  {
    const platform::MutexGuard lock(mutex_);
    muted = muted_;
  }
  return journalResult(muted, name_, "isMuted");
}

void OutputStream::start() {
  journalCall(name_, "start");
  platform::MutexLock lock(mutex_);
  // A paused stream still has its thread, so start() does not resume it.
  if (halted_ || !attached_ || thread_.joinable()) return;
  if (engine_->server.servesSide(kOutputSide)) {
    playback_ = engine_->server.connection->play(engine_->serverDevice(kOutputSide));
  }
  stopWanted_ = false;
  state_ = kPlaying;
  thread_ = std::thread([this] { play(); });
}

void OutputStream::stop() {
  journalCall(name_, "stop");
  platform::MutexLock lock(mutex_);
  endThread(lock);
}

void OutputStream::halt() {
  platform::MutexLock lock(mutex_);
  // Set before endThread() lets go of the lock, so a start() in that gap returns early.
  halted_ = true;
  endThread(lock);
}

void OutputStream::endThread(platform::MutexLock& lock) {
  stopWanted_ = true;
  state_ = kStopped;
  wake_.notify_all();
  if (thread_.joinable()) {
    // Joining with mutex_ held would deadlock, since play() needs it to see stopWanted_ and leave.
    std::thread ending = std::move(thread_);
    lock.unlock();
    ending.join();
    lock.lock();
  }
  if (!thread_.joinable()) playback_.reset();  // unless start() came meanwhile
}

void OutputStream::mute() {
  journalCall(name_, "mute");
  const platform::MutexGuard lock(mutex_);
  muted_ = true;
}

void OutputStream::unmute() {
  journalCall(name_, "unmute");
  const platform::MutexGuard lock(mutex_);
  muted_ = false;
}

// Both waits share the 2,500 ms: a full queue of 352,800 bytes takes 2,000 ms at 176,400 bytes a
// second. If the queue empties after 1,800 ms, the server gets about 700 ms.
void OutputStream::drain() {
  journalCall(name_, "drain");
  platform::MutexLock lock(mutex_);
  // Waits while the queue plays out; a stopped or paused stream does not play,
  // so the wait ends at the queue's length in real time plus a margin.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  // pause() sends no wake-up, but play() notifies on each round, so the new state is seen at the
  // next tick.
  wake_.wait_until(lock.native(), limit, [this]() REQUIRES(mutex_) {
    return queue_.size() == queueStart_ || state_ != kPlaying;
  });
  if (playback_ == nullptr || state_ != kPlaying) return;
  // Then what the server holds. mutex_ stays held, so no stop() ends the
  // playback meanwhile; the play thread has nothing to take anyway.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      limit - std::chrono::steady_clock::now());
  if (left.count() > 0) (void)playback_->drain(left);
}

int OutputStream::latencyMs() {
  int latency = 0;
  {
    const platform::MutexGuard lock(mutex_);
    const std::size_t held = playback_ != nullptr ? playback_->heldBytes() : 0;
    // Queued and server-held bytes together, rounded down: 17,640 bytes give 100 ms.
    latency = static_cast<int>((queue_.size() - queueStart_ + held) * 1000 / kOutputByteRate);
  }
  return journalResult(latency, name_, "latencyMs");
}

int OutputStream::underrunCount() {
  int underruns = 0;
  {
    const platform::MutexGuard lock(mutex_);
    underruns = underruns_;
  }
  return journalResult(underruns, name_, "underrunCount");
}

void OutputStream::setChannelGain(int channel, double gain) {
  journalCall(name_, "setChannelGain", channel, gain);
  const platform::MutexGuard lock(mutex_);
  // Out-of-range values leave the old gain in place, while setBalance() clamps. NaN fails the
  // comparisons and is ignored too.
  if (channel >= 0 && channel < 2 && gain >= 0.0 && gain <= 16.0) channelGain_[channel] = gain;
}

void OutputStream::setBalance(int balance) {
  journalCall(name_, "setBalance", balance);
  const platform::MutexGuard lock(mutex_);
  balance_ = std::clamp(balance, -100, 100);
}

void OutputStream::setUserData(std::uintptr_t value) {
  journalCall(name_, "setUserData", static_cast<unsigned long long>(value));
}

int OutputStream::state() {
  int current = 0;
  {
    const platform::MutexGuard lock(mutex_);
    current = state_;
  }
  return journalResult(current, name_, "state");
}

std::size_t OutputStream::takeBlock(std::int16_t* block, std::size_t maxBytes) {
  // Returning before the underrun count keeps a full server buffer from being counted as an
  // underrun.
  if (maxBytes == 0) return 0;  // the sink wants nothing now
  const std::size_t waiting = queue_.size() - queueStart_;
  // With 10 bytes waiting, 8 are taken; the last 2 stay queued until a later write completes their
  // frame.
  const std::size_t taken = std::min(waiting, maxBytes) & ~std::size_t{3};  // whole frames
  if (taken == 0) {
    // Counts once per starved tick, not once per gap.
    if (hadAudio_) ++underruns_;
    return 0;
  }
  std::memcpy(block, queue_.data() + queueStart_, taken);
  queueStart_ += taken;
  if (queueStart_ == queue_.size()) {
    queue_.clear();
    queueStart_ = 0;
  }
  const double volume = muted_ ? 0.0 : volume_ / 100.0;
  // Balance only lowers the opposite channel: 40 scales the left by 0.6 and leaves the right
  // alone.
  const double gains[2] = {
      volume * channelGain_[0] * (balance_ > 0 ? (100 - balance_) / 100.0 : 1.0),
      volume * channelGain_[1] * (balance_ < 0 ? (100 + balance_) / 100.0 : 1.0)};
  if (gains[0] != 1.0 || gains[1] != 1.0) {
    for (std::size_t i = 0; i < taken / 2; ++i) {
      const double value = std::round(block[i] * gains[i % 2]);
      // Clamped before the cast, because converting an out-of-range double to int16_t is
      // undefined. A sample of 20,000 at gain 2 becomes 32,767.
      block[i] = static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
  }
  return taken;
}

void OutputStream::play() {
  // Raised, as audio threads are, so that a busy machine does not leave the
  // server without audio.
  const platform::AudioThreadPriority priority;
  std::array<std::int16_t, kFramesPerBlock * kCaptureChannels> block{};
  BlockClock clock;
  platform::MutexLock lock(mutex_);
  while (!stopWanted_) {
    if (clock.isDue() ? stopWanted_
                      : wake_.wait_until(lock.native(), clock.due(),
                                         [this]() REQUIRES(mutex_) { return stopWanted_; }))
      break;
    // A sink of our own plays one block per period. A server is given all
    // it asks for, block by block: after a late wake, or at the start, that
    // is more than one period's worth, and it catches up at once.
    std::size_t wanted = playback_ != nullptr ? playback_->writableBytes() : kBytesPerBlock;
    for (;;) {
      const std::size_t asked = std::min(wanted, sizeof block);
      const std::size_t taken = state_ == kPlaying ? takeBlock(block.data(), asked) : 0;
      wake_.notify_all();  // drain() may be waiting for the queue to empty
      lock.unlock();
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
      if (playback_ != nullptr) {
        playback_->write(bytes, taken);
      } else {
        sink_.write(bytes, taken);
      }
      lock.lock();
      wanted -= asked;
      if (taken < asked || wanted == 0 || stopWanted_) break;
    }
    clock.advance();
  }
}

}  // namespace audioengine
