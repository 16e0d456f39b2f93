// Launching the sampler: the executable beside the host (else the one an
// installed tree keeps beside the module), the private copy that instance
// type 0 runs from (left alone when it already holds the same bytes), the
// command line and the process.
//
// Threads: host threads and the capture thread's relaunch, always inside
// _startModule with all four locks held; nothing here takes a lock itself.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string_view>

#include "acquisition/audio_acquisition.h"
#include "chatmic/installed_tree.h"
#include "diag/debug_trace.h"
#include "diag/module_log.h"
#include "ipc/channel_names.h"
#include "ipc/protocol.h"
#include "platform/files/file_system.h"
#include "platform/process/dynamic_library.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"

namespace acquisition {

using diag::debugTrace;
using diag::ModuleLogger;

namespace {

// The host executable's folder followed by "/": both the stem of the two
// executable paths and the sampler's current directory. Empty when the
// host's path could not be read: "/" alone would name the root folder.
std::wstring samplerFolderText(const std::wstring& hostExecutable) {
  if (hostExecutable.empty()) return {};
  const std::wstring folder = platform::lastPathSeparator(hostExecutable) == std::wstring::npos
                                  ? hostExecutable
                                  : platform::folderOfPath(hostExecutable);
  return folder + L"/";
}

// Beside the host wins; an installed tree's sampler serves a client that
// keeps none of its own. When neither exists the host's folder stays the
// one named, as before.
std::wstring chosenSamplerFolderText() {
  const std::wstring beside = samplerFolderText(platform::hostExecutablePath());
  if (!beside.empty() &&
      platform::fileExists(beside + platform::executableFileName(L"audiosample"))) {
    return beside;
  }
  const std::wstring installed = chatmic::installedHelperFolder();
  if (!installed.empty() &&
      platform::fileExists(installed + platform::executableFileName(L"audiosample"))) {
    return installed;
  }
  return beside;
}

// A copy that a running sampler still holds cannot be deleted (Windows), but
// it can be moved away; it then goes at the next restart, or at once if it
// is free after all.
void moveLockedCopyAside(const std::wstring& linkPath) {
  const std::wstring temporary = linkPath + L"temp_" + std::to_wstring(std::rand());
  static_cast<void>(platform::deleteFile(linkPath));
  static_cast<void>(platform::moveFileReplace(linkPath, temporary));
  static_cast<void>(platform::deleteFileAtReboot(temporary));
  static_cast<void>(platform::deleteFile(temporary));
}

// The copy is written under a name of its own and renamed into place, so
// that another host launching from the link at the same moment finds either
// the old file or the whole new one, never one open for writing ("Text file
// busy"). Windows refuses to replace a running executable: it is moved
// aside first.
void refreshLinkCopy(const std::wstring& samplerPath, const std::wstring& linkPath) {
  static std::atomic<std::uint32_t> copies{0};
  const std::wstring fresh = linkPath + L"new_" + std::to_wstring(platform::currentProcessId()) +
                             L"_" + std::to_wstring(copies.fetch_add(1));
  if (!platform::copyFile(samplerPath, fresh, false)) {
    static_cast<void>(platform::deleteFile(fresh));
    return;
  }
  if (!platform::moveFileReplace(fresh, linkPath)) {
    moveLockedCopyAside(linkPath);
    if (!platform::moveFileReplace(fresh, linkPath)) static_cast<void>(platform::deleteFile(fresh));
  }
}

// A fresh nonzero token for each launch, so that records a sampler of an
// earlier launch left behind are never taken for the new one's.
std::uint64_t drawLaunchToken() {
  std::uint64_t token = 0;
  try {
    std::random_device device;
    token = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No random source: the clock still differs from launch to launch.
  }
  token ^= static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  return token != 0 ? token : 1;
}

}  // namespace

std::shared_ptr<const LaunchedSampler> kelvAudioAcquisition::_spawn_helper() {
  const std::wstring folderText = chosenSamplerFolderText();
  const std::wstring samplerPath = folderText + platform::executableFileName(L"audiosample");
  std::wstring launchPath = samplerPath;
  // Without the host's folder there is nothing safe to run: a bare name
  // would be looked up in the current directory.
  const bool folderKnown = !folderText.empty();
  if (folderKnown && instanceType_ == kLinkInstanceType) {
    // Instance type 0 runs from a fresh copy of its own.
    const std::wstring linkPath = folderText + platform::executableFileName(L"audiosample_link");
    if (!platform::filesHaveSameContents(samplerPath, linkPath))
      refreshLinkCopy(samplerPath, linkPath);
    // A copy that could not be brought up to date is never run.
    if (platform::filesHaveSameContents(samplerPath, linkPath)) launchPath = linkPath;
  }

  const std::wstring commandLine = ipc::samplerCommandLine(instanceType_);
  const std::uint64_t token = drawLaunchToken();
  const platform::EnvironmentVariable hostRecords{std::wstring(ipc::kHostRecordsVariable),
                                                  ipc::formatLaunchToken(token)};
  // Made before the process, so that nothing is left to allocate (but the
  // prefix) once it runs.
  auto launched = std::make_shared<LaunchedSampler>();
  launched->waitList.reserve(2);
  platform::ProcessInformation started;
  std::uint32_t errorCode = 0;
  if (!folderKnown || !platform::createProcess(launchPath, commandLine, folderText,
                                               {&hostRecords, 1}, started, errorCode)) {
    ModuleLogger::error(L"kelvAudioAcquisition::_spawn_helper Create process [%s] fail",
                        folderText);
    // The line above names a folder only; say what was looked for, and where.
    ModuleLogger::error(L"kelvAudioAcquisition::_spawn_helper no sampler at %s (nor at %s)",
                        launchPath, chatmic::installedHelperFolder());
    debugTrace(L"pkr-Audio: spawn_helper ,启动独立采集进程[%s] 失败 LastEror=%d.", folderText,
               errorCode);
    return nullptr;
  }
  launched->process.reset(started.process);
  launched->thread.reset(started.thread);
  launched->waitList.push_back(started.process);
  launched->waitList.push_back(started.thread);
  launched->prefix = ipc::instancePrefix(commandLine, started.processId);
  launched->launchToken = token;
  launched->processId = started.processId;
  statusPublisher_.setSampler(started.processId);
  ModuleLogger::info(L"kelvAudioAcquisition::_spawn_helper %s", launched->prefix);
  return launched;
}

}  // namespace acquisition
