#include "chatmic/chat_mic_factory.h"

#include "diag/module_log.h"

namespace chatmic {

audiochatmic::IAudioChatMic* createAudioChatMic() {
  // Making an engine starts the module log, whichever factory came first.
  diag::startModuleLog();
  // The engine object arrives with the chat microphone work; until then the
  // services simply list no devices.
  return nullptr;
}

}  // namespace chatmic
