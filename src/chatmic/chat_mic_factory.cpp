#include "chatmic/chat_mic_factory.h"

namespace chatmic {

// The engine object arrives with the chat microphone work; until then the
// services simply list no devices.
audiochatmic::IAudioChatMic* createAudioChatMic() { return nullptr; }

}  // namespace chatmic
