// The capture side: the thread that writes a block for every capturing
// context each round (or a heartbeat), and the audio it writes: the capture
// device's, the WAV source's, or a tone per context.
#include "sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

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

// ---- the thread -------------------------------------------------------------------

void Sampler::captureLoop(std::promise<void>& raised) {
  // The host's capture thread reads the blocks as they come; both run
  // raised, so that a busy machine delays neither.
  const platform::AudioThreadPriority priority;
  log_.write("capture thread priority=" + narrow(priority.description()));
  raised.set_value();
  CaptureThreadState state;
  state.device = captureDevice_.get();
  state.next = Clock::now();
  state.lastSent = state.next - std::chrono::hours(1);
  state.deviceBlock.resize(kBlockBytes);
  // A host that reads the sequence record gets a round's blocks back to
  // back and one signal for them all.
  const bool oneSignal = sequenceMemory_ != nullptr && options_.faults.malformed.empty();
  while (!stop_) {
    const CaptureRound round = state.device ? awaitDeviceRound(state) : awaitClockRound(state);
    if (roundTakenByFault(state.faults)) continue;
    state.blocks.clear();
    const std::uint32_t rounds = round.audioReady ? prepareBlocks(state, round.fromDevice) : 1;
    if (oneSignal) {
      writeRound(state.blocks);
    } else {
      writeRoundSpread(state.blocks, round, rounds);
    }
    heartbeatIfDue(state, rounds);
  }
}

bool Sampler::captureIdle() {
  if (!captureWake_ || options_.faults.any()) return false;  // faults keep their timing
  const platform::MutexGuard lock(stateMutex_);
  return capturing_.empty();
}

void Sampler::wakeCapture() {
  if (captureWake_) platform::setEvent(captureWake_.get());
  if (captureDevice_) captureDevice_->wake();
}

// ---- pacing ---------------------------------------------------------------------

std::chrono::milliseconds Sampler::untilHeartbeat(const CaptureThreadState& state) {
  const auto due = state.lastSent + std::chrono::milliseconds(kHeartbeatMs);
  return std::chrono::ceil<std::chrono::milliseconds>(
      std::max(due - Clock::now(), Clock::duration{}));
}

// A device's stream paces the rounds by its own clock: one round per 10 ms
// block it delivers. With no context it pauses, and the wait lasts until a
// context starts or the next heartbeat is due.
Sampler::CaptureRound Sampler::awaitDeviceRound(CaptureThreadState& state) {
  CaptureStream& device = *state.device;
  const bool idle = captureIdle();
  if (idle != state.devicePaused) {
    device.pause(idle);
    state.devicePaused = idle;
  }
  const auto guard = idle ? untilHeartbeat(state) : std::chrono::milliseconds(kRequestPollMs);
  const bool got = device.nextBlock(state.deviceBlock, guard);
  if (const std::size_t overrun = device.takeOverrunBytes(); overrun != 0) {
    log_.write("capture overrun dropped-bytes=" + std::to_string(overrun));
  }
  if (!got) {
    if (const auto why = device.failure()) {
      log_.write("source " + narrow(options_.source) + " lost (" + *why + "), using tone");
      state.device = nullptr;  // the tone from now on
    }
  }
  state.next = Clock::now();
  // A device that has not delivered this round sends nothing (or a heartbeat).
  return {got, got || state.device == nullptr, state.next, kBlockDuration};
}

// The steady clock paces the rounds at the block interval; with no context
// there is no round until one starts or the next heartbeat is due.
Sampler::CaptureRound Sampler::awaitClockRound(CaptureThreadState& state) {
  const auto interval = std::chrono::microseconds(options_.blockIntervalUs);
  state.next += interval;
  const auto now = Clock::now();
  if (now - state.next > 10 * interval) state.next = now;  // far behind (suspended): start afresh
  if (captureIdle()) {
    static_cast<void>(platform::waitForSingleObject(
        captureWake_.get(), static_cast<std::uint32_t>(untilHeartbeat(state).count())));
    state.next = Clock::now();
  } else {
    std::this_thread::sleep_until(state.next);
  }
  return {false, true, state.next, interval};
}

// ---- the blocks of a round ------------------------------------------------------

std::uint32_t Sampler::prepareBlocks(CaptureThreadState& state, bool fromDevice) {
  const std::uint32_t ownProcessId = platform::currentProcessId();
  const platform::MutexGuard lock(stateMutex_);
  if (capturing_.empty()) return 1;
  const std::uint32_t rounds = capturePlan_.roundsNow();  // a burst: several at once
  // The device's block goes to every context alike: its gain once.
  if (fromDevice) applyGain(state.deviceBlock, settings_.inputVolume, settings_.inputMute);
  for (std::uint32_t i = 0; i < rounds; ++i) {
    for (auto& [context, capture] : capturing_) {
      std::span<std::byte> audio(state.deviceBlock);
      if (!fromDevice) {
        if (state.ownAudio.size() <= state.blocks.size()) state.ownAudio.emplace_back(kBlockBytes);
        audio = state.ownAudio[state.blocks.size()];
        fillAudio(context, capture, audio);
      }
      state.blocks.push_back({context, audio, {capture.sequence++, 0, ownProcessId}});
    }
  }
  return rounds;
}

void Sampler::fillAudio(std::int64_t context, CaptureContext& state, std::span<std::byte> audio) {
  if (sourceAudio_) {
    const std::vector<std::byte>& source = sourceAudio_->stereo;
    // Never empty: an empty wav source is refused as it is read.
    for (std::size_t done = 0; done < audio.size();) {
      if (state.sourcePosition >= source.size()) state.sourcePosition = 0;
      const std::size_t run = std::min(audio.size() - done, source.size() - state.sourcePosition);
      std::memcpy(audio.data() + done, source.data() + state.sourcePosition, run);
      done += run;
      state.sourcePosition += run;
    }
  } else {
    const double step = 2 * std::numbers::pi * toneFrequency(context) / kSampleRate;
    writeToneBlock(audio, step, state.phase);
  }
  applyGain(audio, settings_.inputVolume, settings_.inputMute);
}

// ---- writing and signalling -------------------------------------------------------

void Sampler::writeRound(std::span<CaptureBlock> blocks) {
  if (blocks.empty()) return;
  {
    ipc::MutexLock hold(channels_->inputData.mutexHandle());
    if (!hold.held()) return;
    for (CaptureBlock& block : blocks) {
      if (!encodeAudioBlock(channels_->inputData.bytes(), block)) break;
    }
    publishSequence();
  }
  signalInput();
}

// The blocks of one interval are spread evenly across it rather than
// written at once, so that the host seldom has to catch up; a burst is
// written back to back.
void Sampler::writeRoundSpread(std::span<CaptureBlock> blocks, const CaptureRound& round,
                               std::uint32_t rounds) {
  const Faults& faults = options_.faults;
  const std::size_t writes = blocks.size() * (faults.malformed.empty() ? 1 : 2);
  std::size_t written = 0;
  const auto paceTo = [&] {
    if (written != 0 && rounds == 1) {
      std::this_thread::sleep_until(round.start + round.length * written / writes);
    }
    ++written;
  };
  for (CaptureBlock& block : blocks) {
    paceTo();
    writeAudioBlock(block, true);
    if (!faults.malformed.empty()) {
      paceTo();
      writeMalformedBlock(faults.malformed[nextMalformed_++ % faults.malformed.size()],
                          block.context, block.audio);
    }
  }
}

void Sampler::heartbeatIfDue(CaptureThreadState& state, std::uint32_t rounds) {
  if (!state.blocks.empty() || rounds == 0) {
    state.lastSent = Clock::now();
  } else if (Clock::now() - state.lastSent >= std::chrono::milliseconds(kHeartbeatMs)) {
    writeHeartbeat();
    state.lastSent = Clock::now();
  }
}

void Sampler::signalInput() {
  channels_->inputData.setEvent();
  if (options_.faults.signalTwice) {
    // As a block signalled again after the host had read its header.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    channels_->inputData.setEvent();
  }
}

bool Sampler::encodeAudioBlock(std::span<std::byte> channel, CaptureBlock& block) {
  std::byte record[CaptureRecord::kSize];
  block.record.captureTimeUs = CaptureRecord::nowUs();
  static_cast<void>(CaptureRecord::encode(record, block.record));
  // Every block alike when the plan says so: digital silence and nothing
  // beside it.
  const bool silent = capturePlan_.silent();
  if (silent) std::fill(block.audio.begin(), block.audio.end(), std::byte{0});
  // One block per slot, in the turn's order (unless a fault says otherwise).
  const std::int32_t slot = capturePlan_.slotFor(nextSlot_);
  if (!ipc::InputDataBlock::encodeSlot(channel, slot, block.context, block.audio,
                                       silent ? std::span<const std::byte>{} : record) ||
      !ipc::InputDataBlock::encodeHeader(channel, {ipc::InputDataBlock::kKindAudio, slot})) {
    return false;
  }
  markSlot(slot, block.record.sequence + 1);
  return true;
}

void Sampler::writeAudioBlock(CaptureBlock& block, bool signal) {
  {
    ipc::MutexLock hold(channels_->inputData.mutexHandle());
    if (!hold.held() || !encodeAudioBlock(channels_->inputData.bytes(), block)) return;
    publishSequence();
  }
  if (signal) signalInput();
}

void Sampler::markSlot(std::int32_t slot, std::uint64_t contextNumber) {
  if (!sequenceMemory_) return;
  if (contextNumber == 0) {
    sequence_.slots[static_cast<std::size_t>(slot) % sequence_.slots.size()] = {};
  } else {
    sequence_.numberBlock(static_cast<std::size_t>(slot), contextNumber);
  }
}

void Sampler::publishSequence() {
  if (!sequenceMemory_) return;
  static_cast<void>(ipc::InputSequenceRecordBlock::encode(sequenceMemory_->bytes(), sequence_));
}

void Sampler::numberSlot(std::int32_t slot, std::uint64_t contextNumber) {
  markSlot(slot, contextNumber);
  publishSequence();
}

void Sampler::writeHeartbeat() {
  {
    ipc::MutexLock hold(channels_->inputData.mutexHandle());
    if (!hold.held()) return;
    if (!ipc::InputDataBlock::encodeHeader(channels_->inputData.bytes(), {0, nextSlot_})) return;
  }
  channels_->inputData.setEvent();
}

}  // namespace audiosample
