#include "capture_stream.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "audioengine/engine_test_hooks.h"
#include "block_clock.h"
#include "journal.h"

namespace audioengine {
namespace {

// Rounds as a long before clamping, so 32767.6 becomes 32768 and then 32767 instead of wrapping to
// a negative sample.
std::int16_t saturate(double value) {
  return static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

}  // namespace

CaptureStream::CaptureStream(std::shared_ptr<EngineState> engine,
                             std::unique_ptr<AudioSource> source)
    : name_(newObjectName("CaptureStream")),
      engine_(std::move(engine)),
      attached_(engine_->attach(this)),
      source_(std::move(source)) {}

// The thread uses this object's members, so it has to be joined before they go. On the delivery
// thread itself endThread() cannot join, and destroying a std::thread that is still joinable
// terminates the process; this is why a listener must not call release().
CaptureStream::~CaptureStream() {
  if (attached_) engine_->detach(this);
  platform::MutexLock lock(mutex_);
  endThread(lock);
  objectEnded();
}

void CaptureStream::release() {
  journalCall(name_, "release");
  delete this;
}

void CaptureStream::setOptionA(int value) { journalCall(name_, "setOptionA", value); }
void CaptureStream::setOptionB(int value) { journalCall(name_, "setOptionB", value); }
void CaptureStream::actionC() { journalCall(name_, "actionC"); }
void CaptureStream::actionD() { journalCall(name_, "actionD"); }
bool CaptureStream::queryE() { return journalResult(false, name_, "queryE"); }
void CaptureStream::actionF() { journalCall(name_, "actionF"); }
void CaptureStream::actionG() { journalCall(name_, "actionG"); }
void CaptureStream::setOptionH(int value) { journalCall(name_, "setOptionH", value); }

void CaptureStream::start() {
  journalCall(name_, "start");
  platform::MutexLock lock(mutex_);
  // A second start() of a running stream changes nothing, and a halted or unattached stream stays
  // silent.
  if (halted_ || !attached_ || started_.load()) return;
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      // Stopped and started again from the listener: the thread carries on.
      stopWanted_ = false;
      started_.store(true);
      return;
    }
    endThread(lock);  // a thread that was stopped from its own listener
  }
  if (engine_->server.servesSide(kInputSide)) {
    // Connected now, so a device selected since the last start is the one heard.
    recording_ = engine_->server.connection->record(engine_->serverDevice(kInputSide));
  }
  stopWanted_ = false;
  started_.store(true);
  // The new thread waits in deliver() for mutex_, which is held until this call returns, so it
  // finds recording_ and stopWanted_ as set above.
  thread_ = std::thread([this] { deliver(); });
}

void CaptureStream::stop() {
  journalCall(name_, "stop");
  platform::MutexLock lock(mutex_);
  endThread(lock);
}

// Unlike stop(), this is final: halted_ is not cleared again, so a later start() returns at once.
void CaptureStream::halt() {
  platform::MutexLock lock(mutex_);
  halted_ = true;
  endThread(lock);
}

void CaptureStream::endThread(platform::MutexLock& lock) {
  stopWanted_ = true;
  started_.store(false);
  // The thread can be waiting in one of two places: on wake_ when the clock paces it, or in the
  // recording's next() when the server does. Both have to be woken, or the join below could wait
  // long.
  wake_.notify_all();
  if (recording_ != nullptr) recording_->interrupt();
  // A thread cannot join itself. It sees stopWanted_ once the listener returns, and recording_ has
  // to stay until then because deliver() still uses it.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  if (thread_.joinable()) {
    // Moved to a local, so thread_ is already empty while the lock is off and a second caller does
    // not join the same thread.
    std::thread ending = std::move(thread_);
    lock.unlock();  // the thread may be in the listener, which may call isStarted()
    ending.join();
    lock.lock();
  }
  if (!thread_.joinable()) recording_.reset();  // unless start() came meanwhile
}

bool CaptureStream::isStarted() { return journalResult(started_.load(), name_, "isStarted"); }

void CaptureStream::setDataListener(chatmic::CaptureDataListener* listener) {
  journalCall(name_, "setDataListener", Pointer{listener, "listener"});
  // A block already on its way may still reach the old listener after this returns. stop() called
  // from another thread waits for that delivery; this call does not.
  listener_.store(listener);
}

void CaptureStream::startKalaok(int mode) {
  journalCall(name_, "startKalaok", mode);
  karaoke_.store(true);
}

void CaptureStream::stopKalaok(int mode) {
  journalCall(name_, "stopKalaok", mode);
  karaoke_.store(false);
}

void CaptureStream::setOptionsI(int first, int second) {
  journalCall(name_, "setOptionsI", first, second);
}

void CaptureStream::setBoostScale(float scale) {
  journalCall(name_, "setBoostScale", scale);
  // A gain of 0 to 16; anything else (NaN included) leaves the gain as it was.
  if (scale >= 0.0f && scale <= 16.0f) boostScale_.store(scale);
}

void CaptureStream::setBoostKind(int kind) { journalCall(name_, "setBoostKind", kind); }
void CaptureStream::setOptionJ(int value) { journalCall(name_, "setOptionJ", value); }

void CaptureStream::enableVoiceChange(bool enable) {
  journalCall(name_, "enableVoiceChange", enable);
  voiceChange_.store(enable);
}

void CaptureStream::setVoiceChangeEffect(int effect) {
  journalCall(name_, "setVoiceChangeEffect", effect);
  voiceChangeEffect_.store(effect);
}

void CaptureStream::enableCustomVoiceChange(int enable) {
  journalCall(name_, "enableCustomVoiceChange", enable);
  customVoiceChange_.store(enable);
}

void CaptureStream::setCustomVoiceChange(float value) {
  journalCall(name_, "setCustomVoiceChange", value);
  customVoiceValue_.store(value);
}

void CaptureStream::setOptionK(int value) { journalCall(name_, "setOptionK", value); }
void CaptureStream::setOptionL(int value) { journalCall(name_, "setOptionL", value); }
void CaptureStream::setOptionM(int value) { journalCall(name_, "setOptionM", value); }

void CaptureStream::deliver() {
  std::array<std::int16_t, kFramesPerBlock * kCaptureChannels> block{};
  BlockClock clock;
  platform::MutexLock lock(mutex_);
  ServerRecording* const recording = recording_.get();  // kept while this thread runs
  while (!stopWanted_) {
    if (recording != nullptr) {
      // The server's clock paces a device: a block as soon as it has come.
      lock.unlock();
      const bool filled = recording->next(block.data(), kFramesPerBlock);
      lock.lock();
      if (!filled && !stopWanted_ && recording->ended()) {
        // Its device went away: nothing more comes, and a start connects anew.
        started_.store(false);
        break;
      }
      if (!filled || stopWanted_) continue;
      lock.unlock();
      deliverBlock(block.data(), block.size());
    } else {
      if (clock.isDue() ? stopWanted_
                        : wake_.wait_until(lock.native(), clock.due(),
                                           [this]() REQUIRES(mutex_) { return stopWanted_; }))
        break;
      lock.unlock();
      source_->fill(block.data(), kFramesPerBlock);
      deliverBlock(block.data(), block.size());
      clock.advance();
    }
    lock.lock();
  }
  // Stopped from the listener and not started again: the device is let go now.
  if (recording != nullptr) recording_.reset();
}

void CaptureStream::deliverBlock(std::int16_t* block, std::size_t samples) {
  // Boost and volume multiply: a boost of 1.5 at volume 50 gives 0.75, and a sample of 1000
  // becomes 750.
  const double gain = static_cast<double>(boostScale_.load()) *
                      std::clamp(engine_->inputVolume.load(), 0, 100) / 100.0;
  if (gain != 1.0) {
    for (std::size_t i = 0; i < samples; ++i) block[i] = saturate(block[i] * gain);
  }
  // Loaded once, so a listener set to null between the test and the call does no harm.
  if (chatmic::CaptureDataListener* listener = listener_.load()) {
    // The length is in bytes: 441 frames are 882 samples, or 1764 bytes. The block is reused for
    // the next delivery, so a listener has to copy what it keeps.
    listener->onCapturedData(reinterpret_cast<const std::uint8_t*>(block),
                             static_cast<std::int32_t>(samples * sizeof(std::int16_t)));
  }
}

}  // namespace audioengine
