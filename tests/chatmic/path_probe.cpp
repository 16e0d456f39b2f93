// Makes one chat microphone and writes what its binding found into a report:
// the engine path it chose and whether the engine came up. The report goes
// to the file named by the first argument, else to "probe-report.txt"
// beside this program. Tests copy it where they need it.
#include <fstream>
#include <string>

#include "chatmic/audio_chat_mic.h"
#include "chatmic/chat_mic_factory.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"

int main(int argc, char** argv) {
  std::string reportPath;
  if (argc > 1) {
    reportPath = argv[1];
  } else {
    std::wstring folder = platform::hostExecutablePath();
    folder.resize(folder.find_last_of(L"\\/") + 1);
    reportPath = platform::toAnsiCodePage(folder + L"probe-report.txt");
  }
  auto* chatMic = static_cast<chatmic::AudioChatMic*>(chatmic::createAudioChatMic());
  std::ofstream report(reportPath, std::ios::binary);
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
