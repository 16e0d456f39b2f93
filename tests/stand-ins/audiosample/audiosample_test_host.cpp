// A stand-in host for the sampler tests: a process the tests start and kill,
// so that a sampler watching it sees its host go.
//
// Command line (argv[0], no spaces, so that Windows keeps it one word):
//   "sleep_<ms>"          sleeps that long and exits 0.
//   "launch_<report>"     starts audiosample from its own folder as the
//                         module does ("audiosample_1"), sends it the start-up
//                         action naming itself as host, writes the sampler's
//                         process id and the result into the shared block
//                         <report> (u32 pid, u32 result + 1), then sleeps 60 s.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "ipc/channels.h"
#include "platform/process/dynamic_library.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"

namespace {

constexpr std::uint32_t kLifeMs = 60'000;

void store32(std::span<std::byte> block, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    block[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
  }
}

int launch(const std::wstring& reportName) {
  ipc::SharedMemory report(reportName, 8);
  if (report.bytes().empty()) return 3;
  const std::filesystem::path folder =
      std::filesystem::path(platform::hostExecutablePath()).parent_path();
  const std::filesystem::path sampler = folder / platform::executableFileName(L"audiosample");
  platform::ProcessInformation info;
  std::uint32_t error = 0;
  if (!platform::createProcess(sampler.wstring(), L"audiosample_1", folder.wstring(), info,
                               error)) {
    return 4;
  }
  const std::wstring prefix = L"audiosample_1" + std::to_wstring(info.processId);
  ipc::ActionRequestChannel request(ipc::blockName(prefix, ipc::kActionRequestKind));
  ipc::ActionResponseChannel response(ipc::blockName(prefix, ipc::kActionResponseKind));
  ipc::ActionRequest startUp;
  startUp.hostPid = platform::currentProcessId();
  startUp.context = -1;
  std::uint32_t result = 0;
  if (request.write([&](std::span<std::byte> block) {
        return ipc::ActionRequestBlock::encode(block, startUp);
      })) {
    const platform::Handle handles[] = {info.process, response.eventHandle()};
    if (platform::waitForMultipleObjects(handles, 2, 20'000) == platform::kWaitObject0 + 1) {
      if (const auto answer = ipc::ActionResponseBlock::decode(response.bytes())) {
        result = answer->result + 1u;
      }
    }
  }
  store32(report.bytes(), 4, result);
  store32(report.bytes(), 0, info.processId);
  platform::sleepMs(kLifeMs);  // killed long before, as the test's host
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return 2;
  const std::string_view commandLine = argv[0];
  constexpr std::string_view kSleep = "sleep_";
  constexpr std::string_view kLaunch = "launch_";
  if (commandLine.starts_with(kLaunch)) {
    return launch(platform::fromUtf8(std::string(commandLine.substr(kLaunch.size()))));
  }
  if (!commandLine.starts_with(kSleep)) return 2;
  const long milliseconds = std::strtol(argv[0] + kSleep.size(), nullptr, 10);
  if (milliseconds <= 0 || milliseconds > 600'000) return 2;
  platform::sleepMs(static_cast<std::uint32_t>(milliseconds));
  return 0;
}
