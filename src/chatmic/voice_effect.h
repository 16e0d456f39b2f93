// The voice effect plug-in adapter: loads "zpvoiceeffect.dll" on demand,
// initialises its effect instance for 44,100 Hz two-channel audio on the
// first switch-on, passes effect settings through, runs captured blocks
// through it and unloads it when its owner goes.
//
// Owned by value by one AudioChatMic. load, SetEnabled, SetEffect and
// SetCustomEffect run on the threads that call the chat microphone's voice
// effect operations; ProcessVoice runs on the engine's capture thread; the
// destructor runs at the owner's release, after capture has stopped. One
// adapter in the process holds the plug-in at a time (pluginLoadMark). No lock:
// the module handle and the instance are atomic words, so the capture thread
// sees them either unset (and writes its error line) or set.
#pragma once

#include <atomic>
#include <cstdint>

#include "chatmic/voice_effect_plugin.h"
#include "platform/process/dynamic_library.h"

namespace chatmic {

class zpVoiceEffectInterFace {
 public:
  zpVoiceEffectInterFace() = default;
  virtual ~zpVoiceEffectInterFace();
  zpVoiceEffectInterFace(const zpVoiceEffectInterFace&) = delete;
  zpVoiceEffectInterFace& operator=(const zpVoiceEffectInterFace&) = delete;

  // True only when this call loaded the plug-in and made its instance. One
  // adapter at a time holds the plug-in: while another holds it, or this one
  // already does, nothing changes and the result is false.
  bool load();
  void SetEnabled(bool on);
  bool SetEffect(int effect);
  bool SetCustomEffect(int value);
  // Bytes the effect wrote to output, 0 when nothing was produced.
  int ProcessVoice(const std::uint8_t* input, int inputLength, std::uint8_t* output, int flag);
  // The result of freeing the library, 0 when none was loaded.
  int unload();

  [[nodiscard]] bool loaded() const { return m_zpIVoiceEffectInstance.load() != nullptr; }

  // Process-wide: set while an adapter holds the plug-in, from its load
  // until its unload. Claimed with one atomic exchange before the library is
  // loaded, so two threads never both load it; cleared by the holder when it
  // unloads (or when its load fails), so a later adapter can load it again.
  static std::atomic<bool> pluginLoadMark;
  // Process-wide: tick of the last ProcessVoice trace line.
  static std::atomic<std::uint32_t> lastVoiceTraceTick;
  // A ProcessVoice trace line follows the last one by more than this.
  static constexpr std::uint32_t kVoiceTraceIntervalMs = 5000;

 private:
  std::atomic<platform::LibraryHandle> hModule{nullptr};
  GetVoiceEffectInstanceFunction m_getInstanceFun = nullptr;
  CreateVoiceEffectPramFunction m_createVoiceEffectPramFun = nullptr;
  std::atomic<zpIVoiceEffectInstance*> m_zpIVoiceEffectInstance{nullptr};
  // This adapter set pluginLoadMark (load and unload only; they never overlap).
  bool holdsLoadMark_ = false;
  // ProcessVoice runs for every captured block: its error line is written
  // once for each time the adapter is found without a plug-in, not per block.
  // Re-armed when the plug-in is loaded or unloaded.
  std::atomic<bool> processVoiceErrorWritten_{false};
};

}  // namespace chatmic
