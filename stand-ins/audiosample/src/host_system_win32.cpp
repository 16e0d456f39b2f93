#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdlib>

#include "host_system.h"

namespace audiosample {

std::vector<std::wstring> commandLineWords(int /*argc*/, char** /*argv*/) {
  std::vector<std::wstring> words;
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (split == nullptr) return words;
  for (int i = 0; i < count; ++i) words.emplace_back(split[i]);
  LocalFree(split);
  return words;
}

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;  // not set (an empty value also reads as 1)
  std::wstring value(needed, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), needed);
  if (got >= needed) return std::nullopt;  // changed under us
  value.resize(got);
  return value;
}

void killSelfHard() {
  TerminateProcess(GetCurrentProcess(), 3);
  std::_Exit(3);  // not reached
}

}  // namespace audiosample
