// The capture side: the thread that writes a block for every capturing
// context each round (or a heartbeat), and the audio it writes: the capture
// device's, the WAV source's, or a tone per context.
#include "sampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audiosample/capture_record.h"
#include "platform/process/process_info.h"
#include "platform/process/thread_priority.h"
#include "tone.h"

namespace audiosample {
namespace {

constexpr auto kBlockDuration = std::chrono::milliseconds(10);

// 300 + 100 * (|context| mod 20) Hz, so neighbouring contexts differ.
double toneFrequency(std::int64_t context) {
  const std::uint64_t magnitude =
      context < 0 ? 0 - static_cast<std::uint64_t>(context) : static_cast<std::uint64_t>(context);
  return 300.0 + 100.0 * static_cast<double>(magnitude % 20);
}

}  // namespace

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
    writeToneBlock(audio, step, state.phase);
  }
  applyGain(audio, settings_.inputVolume, settings_.inputMute);
  return audio;
}

void Sampler::numberSlot(std::int32_t slot, std::uint64_t contextNumber) {
  if (!sequenceMemory_) return;
  if (contextNumber == 0) {
    sequence_.slots[static_cast<std::size_t>(slot) % sequence_.slots.size()] = {};
  } else {
    sequence_.numberBlock(static_cast<std::size_t>(slot), contextNumber);
  }
  static_cast<void>(ipc::InputSequenceRecordBlock::encode(sequenceMemory_->bytes(), sequence_));
}

void Sampler::writeAudioBlock(std::int64_t context, std::span<const std::byte> audio,
                              std::span<const std::byte> record, std::uint64_t contextNumber,
                              bool signal) {
  const std::span<std::byte> block = channels_->inputData.bytes();
  {
    ipc::MutexLock hold(channels_->inputData.mutexHandle());
    if (!hold.held()) return;
    // One block per slot, in the turn's order (unless a fault says otherwise).
    const std::int32_t slot = capturePlan_.slotFor(nextSlot_);
    if (!ipc::InputDataBlock::encodeSlot(block, slot, context, audio, record) ||
        !ipc::InputDataBlock::encodeHeader(block, {ipc::InputDataBlock::kKindAudio, slot})) {
      return;
    }
    numberSlot(slot, contextNumber);
  }
  if (!signal) return;
  channels_->inputData.setEvent();
  if (options_.faults.signalTwice) {
    // As a block signalled again after the host had read its header.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    channels_->inputData.setEvent();
  }
}

void Sampler::writeHeartbeat() {
  {
    ipc::MutexLock hold(channels_->inputData.mutexHandle());
    if (!hold.held()) return;
    if (!ipc::InputDataBlock::encodeHeader(channels_->inputData.bytes(), {0, nextSlot_})) return;
  }
  channels_->inputData.setEvent();
}

bool Sampler::captureIdle() {
  if (!captureWake_ || options_.faults.any()) return false;  // faults keep their timing
  const platform::MutexGuard lock(stateMutex_);
  return capturing_.empty();
}

void Sampler::captureLoop(std::promise<void>& raised) {
  // The host's capture thread reads the blocks as they come; both run
  // raised, so that a busy machine delays neither.
  const platform::AudioThreadPriority priority;
  log_.write("capture thread priority=" + narrow(priority.description()));
  raised.set_value();
  const Faults& faults = options_.faults;
  const std::uint32_t ownProcessId = platform::currentProcessId();
  const auto interval = std::chrono::microseconds(options_.blockIntervalUs);
  auto next = Clock::now();
  auto lastSent = Clock::now() - std::chrono::hours(1);
  CaptureFaultState faultState;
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
      if (captureIdle()) {
        // Nothing to capture: no round until a context starts or the next
        // heartbeat is due.
        const auto heartbeatDue = lastSent + std::chrono::milliseconds(kHeartbeatMs);
        const auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(heartbeatDue - now, Clock::duration{}));
        static_cast<void>(platform::waitForSingleObject(
            captureWake_.get(), static_cast<std::uint32_t>(untilDue.count())));
        next = Clock::now();
      } else {
        std::this_thread::sleep_until(next);
      }
    }
    if (roundTakenByFault(faultState)) continue;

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
      const platform::MutexGuard lock(stateMutex_);
      if (!capturing_.empty()) rounds = capturePlan_.roundsNow();
      for (std::uint32_t i = 0; i < rounds; ++i) {
        for (auto& [context, state] : capturing_) {
          blocks.push_back({context,
                            nextAudio(context, state, haveDeviceBlock ? &deviceBlock : nullptr),
                            {state.sequence++, 0, ownProcessId}});
        }
      }
    }
    // A host that reads the sequence record gets a round's blocks back to
    // back and one signal for them all. Otherwise the blocks of one interval
    // are spread evenly across it rather than written at once, so that the
    // host seldom has to catch up; a burst is written back to back.
    const bool oneSignal = sequenceMemory_ != nullptr && faults.malformed.empty();
    const std::size_t writes = blocks.size() * (faults.malformed.empty() ? 1 : 2);
    std::size_t written = 0;
    const auto paceTo = [&] {
      if (written != 0 && rounds == 1 && !oneSignal) {
        std::this_thread::sleep_until(next + round * written / writes);
      }
      ++written;
    };
    for (Ready& ready : blocks) {
      std::byte record[CaptureRecord::kSize];
      paceTo();
      ready.record.captureTimeUs = CaptureRecord::nowUs();
      static_cast<void>(CaptureRecord::encode(record, ready.record));
      const std::uint64_t contextNumber = ready.record.sequence + 1;
      if (capturePlan_.silent()) {
        // Every block alike: digital silence and nothing beside it.
        std::fill(ready.audio.begin(), ready.audio.end(), std::byte{0});
        writeAudioBlock(ready.context, ready.audio, {}, contextNumber, !oneSignal);
      } else {
        writeAudioBlock(ready.context, ready.audio, record, contextNumber, !oneSignal);
      }
      if (!faults.malformed.empty()) {
        paceTo();
        writeMalformedBlock(faults.malformed[nextMalformed_++ % faults.malformed.size()],
                            ready.context, ready.audio);
      }
    }
    if (oneSignal && !blocks.empty()) {
      channels_->inputData.setEvent();
      if (faults.signalTwice) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        channels_->inputData.setEvent();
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

}  // namespace audiosample
