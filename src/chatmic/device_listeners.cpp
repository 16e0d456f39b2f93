// The device listeners registered with the engine's two sides at
// construction. Any engine thread enters them; they touch no state of the
// object and only write their fixed line to the debugger output, as it
// stands (no prefix, no line end). The four other input events are ignored.
#include "chatmic/audio_chat_mic.h"
#include "platform/diagnostics/debug_output.h"

namespace chatmic {

void AudioChatMic::onInputLevel(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}
void AudioChatMic::onInputStarted() {}
void AudioChatMic::onInputStopped() {}
void AudioChatMic::onInputError(std::uintptr_t) {}

void AudioChatMic::OnAudioDeviceAdded(const AudioDeviceList*, const AudioDeviceList*) {
  platform::outputDebugString(L"pkr:======OnAudioDeviceAdded=========");
}

void AudioChatMic::OnAudioDeviceRemoved(const AudioDeviceList*, const AudioDeviceList*) {
  platform::outputDebugString(L"pkr:======OnAudioDeviceRemoved=========");
}

void AudioChatMic::OnAudioOutputDeviceChange(std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                             std::uintptr_t) {
  platform::outputDebugString(L"pkr:======OnAudioOutputDeviceChange=========");
}

}  // namespace chatmic
