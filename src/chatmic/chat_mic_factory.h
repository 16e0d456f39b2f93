// Makes chat microphone engines: the module's second export and each
// acquisition service's device lists both come through here.
#pragma once

#include "audiochatmic/audio_chat_mic.h"

namespace chatmic {

// A new engine object, owned by the caller (ended with release()); null when
// none can be made.
[[nodiscard]] audiochatmic::IAudioChatMic* createAudioChatMic();

}  // namespace chatmic
