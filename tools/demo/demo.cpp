// Loads the module from beside this program, as the client does, and shows
// what it is for: capture and playback through the acquisition service and
// its sampler (which it relaunches when killed), then the chat microphone.
#include <cstdio>
#include <deque>
#include <filesystem>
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

// A folder of this run's own for its recordings, the sampler's log and the
// module's data (its log and settings): nothing of the user's is changed.
std::filesystem::path runFolder() {
  const std::filesystem::path folder =
      std::filesystem::absolute(std::filesystem::temp_directory_path()) /
      ("audiochatmic-demo-" + std::to_string(platform::currentProcessId()));
  std::filesystem::remove_all(folder);  // one an earlier run of this process id left
  std::filesystem::create_directories(folder / "data");
  return folder;
}

}  // namespace

int main() {
  const std::filesystem::path folder = runFolder();
  // Where the module keeps its log and settings (the data home on Linux;
  // Windows keeps the user's application data folder).
  platform::setEnvironmentVariable(L"XDG_DATA_HOME",
                                   platform::fromUtf8((folder / "data").string()));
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
  std::printf("files of this run: %s\n", folder.string().c_str());
  const int acquisition = runAcquisitionDemo(module, folder);
  const int chatMic = runChatMicDemo(module, folder);

  const std::wstring logPath =
      diag::moduleLogFolder() + platform::kPathSeparator + diag::kModuleLogFileName;
  std::printf("\nmodule log: %s\nlast lines:\n", platform::toUtf8(logPath).c_str());
  printLastLines(logPath, 8);
  return acquisition != 0 ? acquisition : chatMic;
}
