// Makes one chat microphone and writes what its binding found into
// "probe-report.txt" beside this program: the engine path it chose and
// whether the engine came up. Tests copy it where they need it.
#include <fstream>

#include "chatmic/audio_chat_mic.h"
#include "chatmic/chat_mic_factory.h"
#include "platform/process_info.h"
#include "platform/wide_text.h"

int main() {
  std::wstring folder = platform::hostExecutablePath();
  folder.resize(folder.find_last_of(L"\\/") + 1);
  auto* chatMic = static_cast<chatmic::AudioChatMic*>(chatmic::createAudioChatMic());
  std::ofstream report(platform::toAnsiCodePage(folder + L"probe-report.txt"), std::ios::binary);
  if (chatMic == nullptr) {
    report << "no object\n";
    return 1;
  }
  audiochatmic::AudioDeviceList devices;
  report << "engine=" << (chatMic->hasEngine() ? 1 : 0) << "\n"
         << "devices=" << (chatMic->getInputDevices(&devices) ? devices.size() : 0u) << "\n"
         << "path=" << platform::toUtf8(chatMic->enginePath()) << "\n";
  chatMic->release();
  return 0;
}
