/*
 * Answers identity queries from the Win32 API. Both path functions fill a fixed buffer of 1024
 * characters and shrink it to the length reported, with an empty string on failure.
 */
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

std::wstring ownImagePath() {
  // Borrowed: UNCHANGED_REFCOUNT takes no reference, so there must be no FreeLibrary for it.
  HMODULE image = nullptr;
  // The address of this very function lies in the image that linked it.
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ownImagePath), &image) == 0) {
    return {};
  }
  std::wstring buffer(1024, L'\0');
  const DWORD length = GetModuleFileNameW(image, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A length equal to the buffer size means a truncated path; 1023 characters is the longest
  // accepted.
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  return buffer;
}

}  // namespace platform
