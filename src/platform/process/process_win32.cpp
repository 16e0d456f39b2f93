// Child processes on Windows: CreateProcessW and TerminateProcess.
#include <windows.h>

#include <vector>

#include "platform/process/process.h"

namespace platform {

// Fills out only on success and errorCode only on failure. The new process inherits no handles and
// gets the caller's environment; an empty currentDirectory gives it the caller's directory too.
bool createProcess(const std::wstring& executablePath, const std::wstring& commandLine,
                   const std::wstring& currentDirectory, ProcessInformation& out,
                   std::uint32_t& errorCode) {
  // CreateProcessW may write into the command line buffer.
  std::vector<wchar_t> arguments(commandLine.begin(), commandLine.end());
  arguments.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(executablePath.c_str(), arguments.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      currentDirectory.empty() ? nullptr : currentDirectory.c_str(), &startup,
                      &created)) {
    errorCode = GetLastError();
    return false;
  }
  // Both handles now belong to the caller, who must close each of them; closing them does not end
  // the process.
  out.process = created.hProcess;
  out.thread = created.hThread;
  out.processId = created.dwProcessId;
  return true;
}

bool terminateProcess(Handle process, std::uint32_t exitCode) {
  return process != nullptr && TerminateProcess(process, exitCode) != FALSE;
}

Handle openProcess(std::uint32_t processId) {
  if (processId == 0) return nullptr;
  // SYNCHRONIZE permits waiting only, so terminateProcess fails on a handle from here, as it needs
  // PROCESS_TERMINATE.
  return OpenProcess(SYNCHRONIZE, FALSE, processId);
}

}  // namespace platform
