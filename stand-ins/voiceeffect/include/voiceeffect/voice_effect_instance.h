// The voice effect plug-in ("zpvoiceeffect.dll" / "libzpvoiceeffect.so") as
// its host sees it: two plain exports and an effect instance used through its
// nine virtual operations, in their table order.
#pragma once

#include <cstdint>

namespace voiceeffect {

// The block creatVoicePram hands out; the plug-in owns it for the life of
// the loaded library.
struct VoiceEffectParameters {
  std::int32_t sampleRate;
  std::int32_t channels;
  std::int32_t bitsPerSample;  // always 16
};

// One effect on 16-bit interleaved PCM. Every operation may be called from
// any thread; the instance serialises them with a lock of its own.
class VoiceEffectInstance {
 public:
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() = 0;
  // Bytes the final flush (process with flag 1) can write at most.
  virtual int getFlushSize() = 0;
  virtual void release() = 0;
  virtual bool initEffect(VoiceEffectParameters* parameters) = 0;
  // The block given to a successful initEffect; null before.
  virtual VoiceEffectParameters* getParameters() = 0;
  virtual bool setEffect(int effect) = 0;
  virtual bool setCustomEffect(int value) = 0;
  // flag 0: processes inputLength bytes from input and writes as many to
  // output. flag 1: flush: input is unused, output holds inputLength bytes;
  // writes what remains of the effect's tail there. Returns bytes written,
  // never more than inputLength.
  virtual int process(const std::uint8_t* input, std::uint8_t* output, int inputLength,
                      int flag) = 0;

 protected:
  VoiceEffectInstance() = default;
  ~VoiceEffectInstance() = default;
};

inline constexpr int kProcessFlagNormal = 0;
inline constexpr int kProcessFlagFlush = 1;

// Effect numbers for setEffect; setCustomEffect sets the current effect's
// parameter (its meaning per effect is in the plug-in's README).
enum EffectNumber : int { kEffectNone = 0, kEffectEcho = 1, kEffectRobot = 2, kEffectPitch = 3 };

// Plain exports, the caller removing the arguments.
using GetInstanceFunction = VoiceEffectInstance* (*)();
using CreateVoiceParametersFunction = VoiceEffectParameters* (*)(int sampleRate, int channels);
inline constexpr char kGetInstanceExport[] = "getInstance";
inline constexpr char kCreateVoiceParametersExport[] = "creatVoicePram";

}  // namespace voiceeffect
