// Loads the module from beside this program, as the client does, and shows
// what it is for: capture and playback through the acquisition service and
// its sampler (which it relaunches when killed), then the chat microphone.
#include <cstdio>
#include <deque>
#include <fstream>
#include <string>

#include "acquisition_demo.h"
#include "audiochatmic/audiochatmic.h"
#include "chat_demo.h"
#include "diag/module_log.h"
#include "platform/files/file_system.h"
#include "platform/process/dynamic_library.h"
#include "platform/process/environment.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"

namespace {

std::wstring folderOf(const std::wstring& path) {
  const auto cut = platform::lastPathSeparator(path);
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

void printLastLines(const std::wstring& path, std::size_t count) {
  std::ifstream file(platform::toAnsiCodePage(path), std::ios::binary);
  std::deque<std::string> last;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    last.push_back(line);
    if (last.size() > count) last.pop_front();
  }
  for (const auto& line : last) std::printf("  %s\n", line.c_str());
}

}  // namespace

int main() {
  // The demo shows the tone and WAV files whatever the machine has: the
  // sampler and the engine would take a reachable sound server by default.
  platform::setEnvironmentVariable(L"AUDIOSAMPLE_SOURCE", L"tone");
  platform::setEnvironmentVariable(L"AUDIOENGINE_SOURCE", L"tone");
  platform::setEnvironmentVariable(L"AUDIOENGINE_SINK", L"none");
  const std::wstring modulePath =
      folderOf(platform::hostExecutablePath()) + platform::sharedLibraryFileName(L"AudioChatMic");
  const platform::LibraryHandle module = platform::loadLibrary(modulePath);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", platform::toUtf8(modulePath).c_str());
    return 1;
  }
  const auto getAcquisition = reinterpret_cast<GetAudioAcquisitionFunction>(
      platform::findSymbol(module, "getAudioAcquisition"));
  if (getAcquisition == nullptr) {
    std::fprintf(stderr, "the module exports no getAudioAcquisition\n");
    return 1;
  }

  std::printf("loaded %s\n", platform::toUtf8(modulePath).c_str());
  audiochatmic::IAudioAcquisition* service = getAcquisition(1);
  if (service == nullptr) {
    std::fprintf(stderr, "getAudioAcquisition(1) returned no service\n");
    return 1;
  }
  const int acquisition = runAcquisitionDemo(module);
  const int chatMic = runChatMicDemo(module);

  const std::wstring logPath =
      diag::moduleLogFolder() + platform::kPathSeparator + diag::kModuleLogFileName;
  std::printf("\nmodule log: %s\nlast lines:\n", platform::toUtf8(logPath).c_str());
  printLastLines(logPath, 8);
  return acquisition != 0 ? acquisition : chatMic;
}
