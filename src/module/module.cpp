// The library's two entry points.
#include "audiochatmic/audiochatmic.h"
#include "chatmic/chat_mic_factory.h"
#include "diag/module_log.h"
#include "module/acquisition_registry.h"

extern "C" {

audiochatmic::IAudioAcquisition* getAudioAcquisition(std::int32_t instanceType) {
  diag::startModuleLog();  // before the registry: the log exists before any service writes
  acquisition::kelvAudioAcquisition* service =
      module::AcquisitionRegistry::instance().findOrCreate(instanceType);
  return service != nullptr ? static_cast<audiochatmic::IAudioAcquisition*>(service) : nullptr;
}

audiochatmic::IAudioChatMic* getAudioChatMic() { return chatmic::createAudioChatMic(); }

}  // extern "C"
