#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <string>

#include "platform/process/process_info.h"

namespace platform {

std::uint32_t currentProcessId() { return GetCurrentProcessId(); }

std::uint32_t currentThreadId() { return GetCurrentThreadId(); }

std::wstring hostExecutablePath() { return hostExecutablePath(MAX_PATH); }

std::wstring hostExecutablePath(std::size_t firstBufferLength) {
  // A path that fills the buffer has been cut (Windows XP says nothing else,
  // later systems add ERROR_INSUFFICIENT_BUFFER): the buffer grows up to the
  // longest path Windows has, and a path longer still is refused.
  constexpr DWORD kLongestPath = 32768;
  DWORD size = firstBufferLength == 0             ? 1
               : firstBufferLength < kLongestPath ? static_cast<DWORD>(firstBufferLength)
                                                  : kLongestPath;
  for (;; size = size * 2 < kLongestPath ? size * 2 : kLongestPath) {
    std::wstring buffer(size, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return {};
    if (length < size && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(length);
      return buffer;
    }
    if (size == kLongestPath) return {};
  }
}

std::wstring ownImagePath() {
  HMODULE image = nullptr;
  // The address of this very function lies in the image that linked it.
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ownImagePath), &image) == 0) {
    return {};
  }
  std::wstring buffer(1024, L'\0');
  const DWORD length = GetModuleFileNameW(image, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  return buffer;
}

std::vector<std::uint32_t> runningProcessIds() {
  std::vector<std::uint32_t> ids;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID != 0) ids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

}  // namespace platform
