// The library a test engine depends on (Linux): it makes the engine object.
// It lies beside the test engine, which has no run path, so only a loader
// that looks in the engine's own folder finds it.
#include "chatmic/audio_engine.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// An engine with nothing behind it: no sides, no streams, no processors.
class BareEngine final : public chatmic::AudioEngine {
 public:
  void release() override { delete this; }
  chatmic::AudioOutputSide* outputSide() override { return nullptr; }
  chatmic::AudioInputSide* inputSide() override { return nullptr; }
  chatmic::AudioCaptureStream* createCapture() override { return nullptr; }
  chatmic::AudioProcessorA* createProcessorA(int) override { return nullptr; }
  chatmic::AudioProcessorB* createProcessorB(int) override { return nullptr; }
};

}  // namespace

FAKE_EXPORT chatmic::AudioEngine* FakeDependencyMakeEngine() { return new BareEngine(); }
