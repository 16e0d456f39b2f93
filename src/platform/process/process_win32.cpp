// Child processes on Windows: CreateProcessW and TerminateProcess.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/process.h"

namespace platform {
namespace {

// The name part of "NAME=value"; the per-drive entries ("=C:=C:\\...") keep
// their leading '=' as part of the name.
std::wstring_view entryName(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', entry.empty() ? 0 : 1));
}

bool sameName(std::wstring_view left, std::wstring_view right) {
  return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                              static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

bool lessName(const std::wstring& left, const std::wstring& right) {
  const std::wstring_view a = entryName(left), b = entryName(right);
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

// The host's environment block with each extra variable replacing the one of
// its name (names compare without case, as Windows does), sorted by name as
// CreateProcessW wants it, double-NUL ended. False when an extra variable
// cannot be written as NAME=value.
bool environmentBlock(std::span<const EnvironmentVariable> extra, std::vector<wchar_t>& block) {
  std::vector<std::wstring> entries;
  if (wchar_t* host = GetEnvironmentStringsW(); host != nullptr) {
    for (const wchar_t* entry = host; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(host);
  }
  for (const EnvironmentVariable& variable : extra) {
    if (variable.name.empty() || variable.name.find(L'=') != std::wstring::npos ||
        variable.name.find(L'\0') != std::wstring::npos ||
        variable.value.find(L'\0') != std::wstring::npos) {
      return false;
    }
    std::erase_if(entries, [&](const std::wstring& entry) {
      return sameName(entryName(entry), variable.name);
    });
    entries.push_back(variable.name + L"=" + variable.value);
  }
  std::stable_sort(entries.begin(), entries.end(), lessName);
  block.clear();
  for (const std::wstring& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return true;
}

}  // namespace

bool createProcess(const std::wstring& executablePath, const std::wstring& commandLine,
                   const std::wstring& currentDirectory,
                   std::span<const EnvironmentVariable> extraEnvironment, ProcessInformation& out,
                   std::uint32_t& errorCode) {
  // CreateProcessW may write into the command line buffer.
  std::vector<wchar_t> arguments(commandLine.begin(), commandLine.end());
  arguments.push_back(L'\0');
  std::vector<wchar_t> environment;
  if (!extraEnvironment.empty() && !environmentBlock(extraEnvironment, environment)) {
    errorCode = ERROR_INVALID_PARAMETER;
    return false;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(executablePath.c_str(), arguments.data(), nullptr, nullptr, FALSE,
                      environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                      environment.empty() ? nullptr : environment.data(),
                      currentDirectory.empty() ? nullptr : currentDirectory.c_str(), &startup,
                      &created)) {
    errorCode = GetLastError();
    return false;
  }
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
