// A voice effect plug-in for tests that misreports: it fills twice the input
// length (all the area it is given) with 0x11 and reports three times the
// input length written. Counts its flushes and releases for the tests.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "chatmic/voice_effect_plugin.h"

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace chatmic {
struct VoiceEffectPram {
  int sampleRate;
  int channels;
};
}  // namespace chatmic

namespace {

std::atomic<int> flushes{0};
std::atomic<int> flushAreaSize{-1};
std::atomic<int> releases{0};

class OverReportingEffect final : public chatmic::zpIVoiceEffectInstance {
 public:
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  bool isEnabled() override { return enabled_; }
  int getFlushSize() override { return 64; }
  void release() override { ++releases; }
  bool initEffect(chatmic::VoiceEffectPram* parameters) override {
    parameters_ = parameters;
    return parameters != nullptr;
  }
  chatmic::VoiceEffectPram* getParameters() override { return parameters_; }
  bool setEffect(int) override { return true; }
  bool setCustomEffect(int) override { return true; }
  int process(const std::uint8_t*, std::uint8_t* output, int inputLength, int flag) override {
    if (flag == 1) {
      ++flushes;
      flushAreaSize = output != nullptr ? inputLength : -1;
      return 0;
    }
    if (flag != 0 || output == nullptr || inputLength <= 0) return 0;
    std::memset(output, 0x11, 2 * static_cast<std::size_t>(inputLength));
    return 3 * inputLength;
  }

 private:
  bool enabled_ = false;
  chatmic::VoiceEffectPram* parameters_ = nullptr;
};

OverReportingEffect effect;
chatmic::VoiceEffectPram parameters{};

}  // namespace

FAKE_EXPORT chatmic::zpIVoiceEffectInstance* getInstance() { return &effect; }

FAKE_EXPORT chatmic::VoiceEffectPram* creatVoicePram(int sampleRate, int channels) {
  parameters = {sampleRate, channels};
  return &parameters;
}

FAKE_EXPORT int FakeEffectFlushes() { return flushes.load(); }
FAKE_EXPORT int FakeEffectFlushAreaSize() { return flushAreaSize.load(); }
FAKE_EXPORT int FakeEffectReleases() { return releases.load(); }
