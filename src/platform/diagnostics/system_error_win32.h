// Windows only: a system error as a text for the log, "<what> <path>: error
// <code> (<the system's description>)".
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform {

inline std::wstring systemError(const wchar_t* what, const std::wstring& path, DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = std::wstring(what) + L" " + path + L": error " + std::to_wstring(error);
  if (length != 0 && text != nullptr) {
    std::wstring_view description(text, length);
    while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r')) {
      description.remove_suffix(1);
    }
    message += L" (" + std::wstring(description) + L")";
  }
  if (text != nullptr) LocalFree(text);
  return message;
}

}  // namespace platform
