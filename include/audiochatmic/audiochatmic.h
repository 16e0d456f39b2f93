// The module's two entry points. The library exports exactly these, by plain
// name (and on Windows as ordinals 1 and 2).
#pragma once

#include <cstdint>

#include "audiochatmic/audio_acquisition.h"
#include "audiochatmic/audio_chat_mic.h"

extern "C" {
// The service of one instance type, the same object on every call for the
// life of the process; null if it cannot be made.
audiochatmic::IAudioAcquisition* getAudioAcquisition(std::int32_t instanceType);
// A new chat microphone engine on every call; the caller ends it with release().
audiochatmic::IAudioChatMic* getAudioChatMic();
}

// Names for the host that resolves the entry points at run time.
using GetAudioAcquisitionFunction = audiochatmic::IAudioAcquisition* (*)(std::int32_t);
using GetAudioChatMicFunction = audiochatmic::IAudioChatMic* (*)();
