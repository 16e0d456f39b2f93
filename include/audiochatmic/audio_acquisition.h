// The audio acquisition service as the client sees it. The service runs a
// separate sampler process; captured audio arrives on the service's own
// capture thread through `audioData`, one call per block:
//   (context number, captured bytes, second byte area).
// Operations report failure as false (or 0) and a line in the module log;
// nothing is thrown across this interface.
//
// Receivers of `audioData` run on the service's capture thread, one block at
// a time, in the order the sampler wrote them; the byte strings are valid
// only during the call (copy what you keep). While a receiver runs no block is
// read: blocks the sampler writes meanwhile wait in the 16 slots of its
// block, and what is written beyond them is lost. A receiver must therefore
// return quickly and must not block, and must not call unInit, startMIc or
// startSound: those may wait for this very thread. A receiver that throws
// ends the capture thread.
//
// The capture thread runs at raised scheduling priority (real-time where
// the system grants it, as audio threads do): a receiver that spins or
// busy-waits starves its core, and everything else on it.
#pragma once

#include <cstdint>
#include <string>

#include "audiochatmic/audio_device_info.h"
#include "audiochatmic/signal.h"

namespace audiochatmic {

using AudioDataSignal = Signal<std::int64_t, const std::string&, const std::string&>;

// What became of a capture context's blocks since the service was made.
struct CaptureCounts {
  std::int64_t handedOn = 0;      // emitted through audioData
  std::int64_t knownLost = 0;     // the sampler's numbers show them missing
  std::int64_t possiblyLost = 0;  // no numbers, and the contents could not tell
};

class IAudioAcquisition {
 public:
  // Receivers connect here directly through the interface pointer.
  AudioDataSignal audioData;

  // Any number of host threads may call every operation at once, init and
  // unInit included; launches are serialised inside, and the device lists
  // never use an engine that unInit is releasing. No call waits longer than
  // about one action limit (2 s) because the sampler is stuck, except a start
  // that launches one: it may wait up to 15 s for the new sampler to start.
  // After unInit returns no sampler is launched until the next init.
  virtual void init(std::int64_t uid) = 0;
  virtual void unInit() = 0;
  // True when the sampler confirmed the start now. False means it did not
  // (none could be launched, for instance before init, or it did not
  // answer): the context stays wanted and is started when a sampler comes
  // back; stopMIc withdraws it. The first start of a service, and every
  // relaunch, takes about 1 s before the first block arrives.
  virtual bool startMIc(bool bWithKalaOk, std::int64_t context) = 0;
  // The sampler's confirmation; the context is withdrawn unless the sampler
  // still reports it capturing.
  virtual bool stopMIc(std::int64_t context) = 0;
  // Queries and sends report false while no sampler runs.
  virtual bool isStaringMic(std::int64_t context) = 0;
  virtual bool startSound(std::int64_t context, std::int32_t startValue) = 0;
  virtual bool stopSound(std::int64_t context) = 0;
  virtual bool isStaringSound(std::int64_t context) = 0;
  virtual bool sendSoundData(const std::string& data, std::int64_t context) = 0;
  virtual AudioDeviceList enumInputDevices() = 0;
  virtual AudioDeviceList enumOutputDevices() = 0;
  virtual void updateConfig() = 0;
  virtual std::int32_t getPlayingBuffer(std::int64_t context) = 0;
  virtual void setAECEnabled(bool enabled) = 0;
  virtual void setMicEnhance(bool enabled) = 0;
  virtual void setOutPutVoiceValue(std::uint32_t value) = 0;
  virtual void setInputVoiceValue(std::uint32_t value) = 0;
  virtual void setInPutMute(bool mute) = 0;
  virtual void setOutPutMute(bool mute) = 0;
  // The counts of one capture context, or with context -1 of all of them
  // (blocks known lost whose context is unknown are counted there only).
  // False, counts untouched, for a null pointer or a context that never had
  // a block counted. Any thread; never waits for the sampler.
  virtual bool getCaptureCounts(std::int64_t context, CaptureCounts* counts) = 0;

 protected:
  IAudioAcquisition() = default;
  // The object is ended by the module, never through this interface.
  ~IAudioAcquisition() = default;
};

}  // namespace audiochatmic
