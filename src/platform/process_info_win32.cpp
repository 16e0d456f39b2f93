#include <windows.h>

#include <string>

#include "platform/process_info.h"

namespace platform {

std::uint32_t currentProcessId() { return GetCurrentProcessId(); }

std::uint32_t currentThreadId() { return GetCurrentThreadId(); }

std::wstring hostExecutablePath() {
  std::wstring buffer(1024, L'\0');
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length < buffer.size() ? length : buffer.size());
  return buffer;
}

}  // namespace platform
