#include "capture_stream.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "block_clock.h"
#include "journal.h"

namespace audioengine {
namespace {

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

CaptureStream::~CaptureStream() {
  if (attached_) engine_->detach(this);
  std::unique_lock lock(mutex_);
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
  std::unique_lock lock(mutex_);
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
  stopWanted_ = false;
  started_.store(true);
  thread_ = std::thread([this] { deliver(); });
}

void CaptureStream::stop() {
  journalCall(name_, "stop");
  std::unique_lock lock(mutex_);
  endThread(lock);
}

void CaptureStream::halt() {
  std::unique_lock lock(mutex_);
  halted_ = true;
  endThread(lock);
}

void CaptureStream::endThread(std::unique_lock<std::mutex>& lock) {
  stopWanted_ = true;
  started_.store(false);
  wake_.notify_all();
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  std::thread ending = std::move(thread_);
  lock.unlock();  // the thread may be in the listener, which may call isStarted()
  ending.join();
  lock.lock();
}

bool CaptureStream::isStarted() { return journalResult(started_.load(), name_, "isStarted"); }

void CaptureStream::setDataListener(chatmic::CaptureDataListener* listener) {
  journalCall(name_, "setDataListener", Pointer{listener, "listener"});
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
  std::unique_lock lock(mutex_);
  while (!stopWanted_) {
    if (wake_.wait_until(lock, clock.due(), [this] { return stopWanted_; })) break;
    lock.unlock();
    source_->fill(block.data(), kFramesPerBlock);
    const double gain = static_cast<double>(boostScale_.load()) *
                        std::clamp(engine_->inputVolume.load(), 0, 100) / 100.0;
    if (gain != 1.0) {
      for (std::int16_t& sample : block) sample = saturate(sample * gain);
    }
    if (chatmic::CaptureDataListener* listener = listener_.load()) {
      listener->onCapturedData(reinterpret_cast<const std::uint8_t*>(block.data()),
                               static_cast<std::int32_t>(kBytesPerBlock));
    }
    clock.advance();
    lock.lock();
  }
}

}  // namespace audioengine
