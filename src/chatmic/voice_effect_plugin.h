// What the voice effect adapter calls in the plug-in library
// ("zpvoiceeffect.dll"): two plain exports and the effect instance, used
// through its nine virtual operations in their table order. The plug-in owns
// the instance (ended with release()) and the parameter block.
#pragma once

#include <cstdint>

namespace chatmic {

// The plug-in's parameter block; its layout is the plug-in's own.
struct VoiceEffectPram;

class zpIVoiceEffectInstance {
 public:
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() = 0;
  // Size in bytes of the area the final flush (process with flag 1) needs.
  virtual int getFlushSize() = 0;
  virtual void release() = 0;
  virtual bool initEffect(VoiceEffectPram* parameters) = 0;
  // Null before initEffect.
  virtual VoiceEffectPram* getParameters() = 0;
  virtual bool setEffect(int effect) = 0;
  virtual bool setCustomEffect(int value) = 0;
  // Returns the number of bytes written to output.
  virtual int process(const std::uint8_t* input, std::uint8_t* output, int inputLength,
                      int flag) = 0;

 protected:
  zpIVoiceEffectInstance() = default;
  ~zpIVoiceEffectInstance() = default;
};

inline constexpr int kVoiceProcessFlagNormal = 0;
inline constexpr int kVoiceProcessFlagFlush = 1;

using GetVoiceEffectInstanceFunction = zpIVoiceEffectInstance* (*)();
using CreateVoiceEffectPramFunction = VoiceEffectPram* (*)(int sampleRate, int channels);

inline constexpr char kGetInstanceExport[] = "getInstance";
inline constexpr char kCreateVoicePramExport[] = "creatVoicePram";

}  // namespace chatmic
