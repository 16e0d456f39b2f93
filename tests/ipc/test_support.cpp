#include "test_support.h"

#include <atomic>
#include <filesystem>

#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/time/clock.h"
#include "support/program_folder.h"

namespace ipc_test {

std::wstring uniqueName(std::wstring_view tag) {
  static std::atomic<unsigned> counter{0};
  return L"acmt_" + std::to_wstring(platform::currentProcessId()) + L"_" +
         std::to_wstring(counter.fetch_add(1)) + L"_" + std::wstring(tag);
}

std::wstring binaryFolder() {
  return std::filesystem::path(test_support::programFolder()).parent_path().wstring();
}

std::wstring peerPath() {
  const std::filesystem::path folder(binaryFolder());
  // If neither exists, the plain name is returned and createProcess is left to report the failure.
  for (const wchar_t* name : {L"ipc_peer.exe", L"ipc_peer"}) {
    if (std::filesystem::exists(folder / name)) return (folder / name).wstring();
  }
  return (folder / L"ipc_peer").wstring();
}

std::optional<Peer> launchPeer(std::wstring_view arguments, const std::wstring& currentDirectory) {
  platform::ProcessInformation info;
  std::uint32_t error = 0;
  const std::wstring commandLine = L"ipc_peer " + std::wstring(arguments);
  if (!platform::createProcess(peerPath(), commandLine, currentDirectory, info, error)) {
    return std::nullopt;
  }
  Peer peer;
  peer.process.reset(info.process);
  peer.thread.reset(info.thread);
  peer.processId = info.processId;
  return peer;
}

void killPeer(Peer& peer) {
  platform::terminateProcess(peer.process.get(), 0);
  static_cast<void>(platform::waitForSingleObject(peer.process.get(), kGuardMs));
}

// Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x10 gives 32.
std::uint32_t elapsedSince(std::uint32_t start) { return platform::tickCount() - start; }

}  // namespace ipc_test
