/*
 * Answers path questions and changes files through wide Win32 calls, reporting failure as false
 * or, for the application data folder, an empty string. Both existence checks share one attribute
 * query, and createDirectories takes its result from them, not from the shell call. No state is
 * kept between calls.
 */
#include <shlobj.h>
#include <windows.h>

#include <string>

#include "platform/files/file_system.h"

namespace platform {

const wchar_t kPathSeparator = L'\\';
extern const wchar_t kPathSeparators[] = L"\\/";

namespace {

DWORD attributesOf(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

// SHCreateDirectoryExW takes fully qualified paths only.
std::wstring fullPath(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  // The first call counts the terminating null, this one does not: C:\ab gives 6, then 5. A length
  // of needed or more means the result outgrew the buffer.
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

}  // namespace

std::wstring appDataFolder() {
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                              SHGFP_TYPE_CURRENT, buffer))) {
    return {};
  }
  buffer[MAX_PATH - 1] = L'\0';
  std::wstring folder(buffer);
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

bool createDirectories(const std::wstring& path) {
  if (path.empty()) return false;
  if (directoryExists(path)) return true;
  SHCreateDirectoryExW(nullptr, fullPath(path).c_str(), nullptr);  // result: see below
  // A folder that someone else created meanwhile also counts as success.
  return directoryExists(path);
}

bool directoryExists(const std::wstring& path) {
  const DWORD attributes = attributesOf(path);
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool fileExists(const std::wstring& path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) {
  return CopyFileW(from.c_str(), to.c_str(), failIfExists ? TRUE : FALSE) != FALSE;
}

bool moveFileReplace(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool deleteFileAtReboot(const std::wstring& path) {
  // True means only that the deletion is queued; the file stays until the restart.
  return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

bool deleteFile(const std::wstring& path) { return DeleteFileW(path.c_str()) != FALSE; }

}  // namespace platform
