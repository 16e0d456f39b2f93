// OutputHandle: the 25 pass-through operations of a playback handle, each
// with the value it returns once the handle holds no stream. Caller's thread.
#include "chatmic/output_handle.h"

#include "audiochatmic/audio_chat_mic.h"

namespace chatmic {
namespace {

// Returned by getVolume once the stream is gone, where the other integer queries return 0.
constexpr int kVolumeWithoutStream = 100;
// What format() hands out without a stream: an empty record.
const audiochatmic::AudioFormat kEmptyFormat{};

}  // namespace

// Gives up the stream without calling release() on it, so ending it falls to the caller. From then
// on each operation takes its no-stream path, and a second call returns null.
AudioOutputStream* OutputHandle::takeStream() {
  AudioOutputStream* const stream = stream_;
  stream_ = nullptr;
  return stream;
}

// Clearing the pointer keeps the stream from being released twice: a second call, or one after
// takeStream(), does nothing. The handle object itself stays and still answers calls.
void OutputHandle::release() {
  if (stream_ == nullptr) return;
  stream_->release();
  stream_ = nullptr;
}

// The && stops at a null pointer, so false means either that no stream is held or that the stream
// returned false.
bool OutputHandle::configure(std::uintptr_t format, std::uintptr_t size) {
  return stream_ != nullptr && stream_->configure(format, size);
}

void OutputHandle::flush() {
  if (stream_ != nullptr) stream_->flush();
}

void OutputHandle::reset() {
  if (stream_ != nullptr) stream_->reset();
}

// Without a stream the data is not looked at and the result is false.
bool OutputHandle::write(std::uintptr_t data, std::uintptr_t length) {
  return stream_ != nullptr && stream_->write(data, length);
}

void OutputHandle::setVolume(int volume) {
  if (stream_ != nullptr) stream_->setVolume(volume);
}

int OutputHandle::getVolume() {
  return stream_ != nullptr ? stream_->getVolume() : kVolumeWithoutStream;
}

bool OutputHandle::isPlaying() { return stream_ != nullptr && stream_->isPlaying(); }

int OutputHandle::bufferedBytes() { return stream_ != nullptr ? stream_->bufferedBytes() : 0; }

int OutputHandle::bufferCapacity() { return stream_ != nullptr ? stream_->bufferCapacity() : 0; }

void OutputHandle::pause() {
  if (stream_ != nullptr) stream_->pause();
}

void OutputHandle::resume() {
  if (stream_ != nullptr) stream_->resume();
}

// Without a stream the result is still not null: it points to one constant record with static
// lifetime, shared by all handles. With a stream it is the stream's own pointer, passed on
// unchanged.
const void* OutputHandle::format() {
  return stream_ != nullptr ? stream_->format() : static_cast<const void*>(&kEmptyFormat);
}

bool OutputHandle::isMuted() { return stream_ != nullptr && stream_->isMuted(); }

void OutputHandle::start() {
  if (stream_ != nullptr) stream_->start();
}

void OutputHandle::stop() {
  if (stream_ != nullptr) stream_->stop();
}

void OutputHandle::mute() {
  if (stream_ != nullptr) stream_->mute();
}

void OutputHandle::unmute() {
  if (stream_ != nullptr) stream_->unmute();
}

// Returns at once when no stream is held.
void OutputHandle::drain() {
  if (stream_ != nullptr) stream_->drain();
}

int OutputHandle::latencyMs() { return stream_ != nullptr ? stream_->latencyMs() : 0; }

int OutputHandle::underrunCount() { return stream_ != nullptr ? stream_->underrunCount() : 0; }

void OutputHandle::setChannelGain(int channel, double gain) {
  if (stream_ != nullptr) stream_->setChannelGain(channel, gain);
}

void OutputHandle::setBalance(int balance) {
  if (stream_ != nullptr) stream_->setBalance(balance);
}

void OutputHandle::setUserData(std::uintptr_t /*value*/) {}

int OutputHandle::state() { return stream_ != nullptr ? stream_->state() : 0; }

}  // namespace chatmic
