// The voice effect plug-in ("zpvoiceeffect.dll" / "libzpvoiceeffect.so"):
// its instance implements the host's view of it (src/chatmic/
// voice_effect_plugin.h: two plain exports and nine virtual operations in
// table order); the parameter block's layout is the plug-in's own, defined
// here. Every operation of an instance may be called from any thread; the
// instance serialises them with a lock of its own.
#pragma once

#include <cstdint>

#include "chatmic/voice_effect_plugin.h"

namespace chatmic {

// The block creatVoicePram hands out; the plug-in owns it for the life of
// the loaded library.
struct VoiceEffectPram {
  std::int32_t sampleRate;
  std::int32_t channels;
  std::int32_t bitsPerSample;  // always 16
};

}  // namespace chatmic

namespace voiceeffect {

using VoiceEffectInstance = chatmic::zpIVoiceEffectInstance;
using VoiceEffectParameters = chatmic::VoiceEffectPram;

// process(): flag 0 processes inputLength bytes from input and writes as
// many to output; flag 1 flushes: input is unused, output holds inputLength
// bytes, and what remains of the effect's tail is written there. Returns
// bytes written, never more than inputLength.
inline constexpr int kProcessFlagNormal = chatmic::kVoiceProcessFlagNormal;
inline constexpr int kProcessFlagFlush = chatmic::kVoiceProcessFlagFlush;

// Effect numbers for setEffect; setCustomEffect sets the current effect's
// parameter (its meaning per effect is in the plug-in's README).
enum EffectNumber : int { kEffectNone = 0, kEffectEcho = 1, kEffectRobot = 2, kEffectPitch = 3 };

using GetInstanceFunction = chatmic::GetVoiceEffectInstanceFunction;
using CreateVoiceParametersFunction = chatmic::CreateVoiceEffectPramFunction;
inline constexpr const char* kGetInstanceExport = chatmic::kGetInstanceExport;
inline constexpr const char* kCreateVoiceParametersExport = chatmic::kCreateVoicePramExport;

}  // namespace voiceeffect
