// A test engine library (Linux) whose engine comes from a library it needs,
// found beside it and nowhere else: it carries no run path.
#include "chatmic/audio_engine.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" chatmic::AudioEngine* FakeDependencyMakeEngine();

FAKE_EXPORT chatmic::AudioEngine* GetAudioEngine() { return FakeDependencyMakeEngine(); }
