// Fault injection: what the fault options (options.h) make the sampler do
// wrong on purpose, so that the host's handling of a sampler that ends,
// crashes, hangs, stalls, holds a mutex or writes malformed blocks can be
// tested against a real process. Each hook is called at its one place in the
// normal flow and does nothing when its fault is not asked for.
#include "sampler.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host_system.h"
#include "platform/files/file_system.h"
#include "platform/time/clock.h"

namespace audiosample {
namespace {

constexpr std::uint32_t kFaultEndDelayMs = 100;

void store32(std::span<std::byte> block, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    block[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
}

}  // namespace

void Sampler::exitForFault(const std::string& reason) {
  log_.write("exit reason=" + reason);
  std::_Exit(3);
}

void Sampler::applyFaults() {
  if (options_.faults.any() && !options_.faultsOnceMarker.empty()) {
    if (platform::fileExists(options_.faultsOnceMarker)) {
      log_.write("faults not applied: " + narrow(options_.faultsOnceMarker) + " exists");
      options_.faults = Faults{};
    } else {
      std::ofstream(std::filesystem::path(options_.faultsOnceMarker)) << "applied\n";
    }
  }
  if (options_.faults.any()) log_.write("faults " + options_.faults.text);
  capturePlan_ = CapturePlan(options_.faults.pattern);
  // hang-after-actions=0: not even the start-up action is answered.
  hung_ = options_.faults.hangAfterActions == std::optional<std::uint64_t>(0);
}

// ---- the request servers ------------------------------------------------------

void Sampler::exitIfFaultOnAction(const ipc::ActionRequest& request) {
  if (options_.faults.exitOnAction && *options_.faults.exitOnAction == request.action) {
    exitForFault("fault-exit-on-action action=" + std::to_string(request.action));
  }
}

bool Sampler::leftUnansweredByFault(const ipc::ActionRequest& request) {
  if (!hung_) return false;
  log_.write("request not answered code=" + std::to_string(request.action) +
             " context=" + std::to_string(request.context) + " (fault hang-after-actions)");
  return true;
}

void Sampler::delayAnswerIfFaultAsks() {
  if (options_.faults.answerLateMs != 0) platform::sleepMs(options_.faults.answerLateMs);
}

void Sampler::endOrHangIfFaultAsks(std::uint64_t answered) {
  const Faults& faults = options_.faults;
  // The end comes a moment after the answer, so that a host waiting on the
  // answer and on this process together sees the answer first.
  if (faults.exitAfterActions && answered == *faults.exitAfterActions) {
    platform::sleepMs(kFaultEndDelayMs);
    exitForFault("fault-exit-after-actions");
  }
  if (faults.crashAfterActions && answered == *faults.crashAfterActions) {
    log_.write("crash (fault crash-after-actions)");
    platform::sleepMs(kFaultEndDelayMs);
    killSelfHard();
  }
  if (faults.hangAfterActions && answered >= *faults.hangAfterActions) hung_ = true;
}

// ---- the capture thread -------------------------------------------------------

bool Sampler::roundTakenByFault(CaptureFaultState& state) {
  const Faults& faults = options_.faults;
  const std::uint32_t elapsed = msSinceStart();
  if (faults.silentAfterMs && elapsed >= *faults.silentAfterMs) return true;
  if (faults.dieHoldingInputMutexAfterMs && elapsed >= *faults.dieHoldingInputMutexAfterMs) {
    state.heldForever = std::make_unique<ipc::MutexLock>(channels_->inputData.mutexHandle());
    static_cast<void>(state.heldForever.release());  // never released
    exitForFault("fault-die-holding-input-mutex");
  }
  if (faults.holdInputMutexAfterMs && elapsed >= *faults.holdInputMutexAfterMs) {
    if (!state.holdingInputMutex) {
      state.heldForever = std::make_unique<ipc::MutexLock>(channels_->inputData.mutexHandle());
      state.holdingInputMutex = true;
      // A writer stuck after signalling: the host is left waiting on the mutex.
      static_cast<void>(channels_->inputData.setEvent());
      log_.write("input mutex held (fault hold-input-mutex-after-ms)");
    }
    return true;
  }
  return false;
}

void Sampler::writeMalformedBlock(MalformedBlock kind, std::int64_t context,
                                  std::span<const std::byte> audio) {
  const std::span<std::byte> block = channels_->inputData.bytes();
  const std::size_t slot = ipc::InputDataBlock::slotOffset(static_cast<std::size_t>(nextSlot_));
  {
    ipc::MutexLock hold(channels_->inputData.mutexHandle());
    if (!hold.held()) return;
    switch (kind) {
      case MalformedBlock::slot16:
      case MalformedBlock::slotMinus1:
        store32(block, ipc::InputDataBlock::kKindOffset, ipc::InputDataBlock::kKindAudio);
        store32(block, ipc::InputDataBlock::kSlotIndexOffset,
                kind == MalformedBlock::slot16 ? 16u : 0xFFFF'FFFFu);
        break;
      case MalformedBlock::length10241:
      case MalformedBlock::length4294967295:
        if (!ipc::InputDataBlock::encodeSlot(block, nextSlot_, context, audio, {})) return;
        numberSlot(nextSlot_, 0);  // what the slot held is gone, and this is no block
        store32(block, slot + ipc::InputDataBlock::kSlotFirstLengthOffset,
                kind == MalformedBlock::length10241 ? 10'241u : 0xFFFF'FFFFu);
        store32(block, ipc::InputDataBlock::kKindOffset, ipc::InputDataBlock::kKindAudio);
        store32(block, ipc::InputDataBlock::kSlotIndexOffset,
                static_cast<std::uint32_t>(nextSlot_));
        break;
      case MalformedBlock::kind7:
        if (!ipc::InputDataBlock::encodeSlot(block, nextSlot_, context, audio, {}) ||
            !ipc::InputDataBlock::encodeHeader(block, {7, nextSlot_})) {
          return;
        }
        numberSlot(nextSlot_, 0);
        break;
    }
  }
  channels_->inputData.setEvent();
  nextSlot_ = (nextSlot_ + 1) % static_cast<std::int32_t>(ipc::InputDataBlock::kSlotCount);
}

// ---- the playback thread ------------------------------------------------------

bool Sampler::holdOutputMutexesIfFaultAsks(
    const std::vector<std::shared_ptr<PlaybackContext>>& open,
    std::vector<std::unique_ptr<ipc::MutexLock>>& heldForever) {
  const Faults& faults = options_.faults;
  if (!faults.holdOutputMutexAfterMs || msSinceStart() < *faults.holdOutputMutexAfterMs) {
    return false;
  }
  for (const auto& playback : open) {
    if (playback->mutexHeld) continue;
    heldForever.push_back(std::make_unique<ipc::MutexLock>(playback->channel->mutexHandle()));
    playback->mutexHeld = true;
    log_.write("output mutex held context=" + std::to_string(playback->context) +
               " (fault hold-output-mutex-after-ms)");
  }
  return true;
}

}  // namespace audiosample
