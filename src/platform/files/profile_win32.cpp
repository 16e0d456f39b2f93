// Windows: the change itself is WritePrivateProfileStringA's, made on a copy of
// the file that then replaces it.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/diagnostics/system_error_win32.h"
#include "platform/files/file_lock.h"
#include "platform/files/profile.h"

namespace platform {
namespace {

// Larger files are not settings files of ours; refuse rather than rewrite them.
constexpr std::uint64_t kMaximumFileSize = 16u << 20;

// The path in the ANSI code page, or empty if the code page cannot spell it.
std::string exactAnsiPath(const std::wstring& path) {
  const int wideLength = static_cast<int>(path.size());
  BOOL usedDefault = FALSE;
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), wideLength,
                                         nullptr, 0, nullptr, &usedDefault);
  if (length <= 0 || usedDefault) return {};
  std::string ansi(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), wideLength, ansi.data(), length,
                      nullptr, &usedDefault);
  return usedDefault ? std::string() : ansi;
}

// 8-bit text of the ANSI code page, widened as WritePrivateProfileStringA does.
std::wstring widenAnsi(std::string_view text) {
  if (text.empty()) return {};
  const int narrowLength = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), narrowLength, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), narrowLength, wide.data(), length);
  return wide;
}

// WritePrivateProfileStringA on the file, then the documented flush call
// (all three texts null), which also drops the system's cached copy: the
// next write must read the file as it is on disk, whoever wrote it.
// A path the ANSI code page cannot spell would name another file; such a path
// goes to the wide function, with the texts widened exactly as the 8-bit one
// would widen them, so the bytes written are the same.
bool applyChange(const std::string& section, const std::string& key, const std::string& value,
                 const std::wstring& path, DWORD& error) {
  BOOL written;
  if (const std::string ansiPath = exactAnsiPath(path); !ansiPath.empty()) {
    written =
        WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), ansiPath.c_str());
    error = GetLastError();
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ansiPath.c_str());
  } else {
    written = WritePrivateProfileStringW(widenAnsi(section).c_str(), widenAnsi(key).c_str(),
                                         widenAnsi(value).c_str(), path.c_str());
    error = GetLastError();
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
  }
  return written != FALSE;
}

bool flushToDisk(const std::wstring& path, DWORD& error) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  const BOOL flushed = FlushFileBuffers(file);
  error = GetLastError();
  CloseHandle(file);
  return flushed != FALSE;
}

// MoveFileExW over the file. A reader that has the file open without sharing
// delete (a profile read of the sampler) blocks the rename for a moment, so
// such refusals are retried for a short while.
bool replaceFile(const std::wstring& from, const std::wstring& to, DWORD& error) {
  constexpr int kAttempts = 50;
  constexpr DWORD kPauseMs = 10;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
        attempt == kAttempts) {
      return false;
    }
    Sleep(kPauseMs);
  }
}

// The file a symbolic link at `path` leads to, so that the copy, change and
// replace happen beside the target and the link stays; `path` itself when it
// is no link. Empty (with `error`) for a link that leads nowhere.
std::wstring followedPath(const std::wstring& path, DWORD& error) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return path;
  }
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return {};
  }
  std::wstring target(32'768, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()), 0);
  error = GetLastError();
  CloseHandle(file);
  if (length == 0 || length >= target.size()) return {};
  target.resize(length);
  // "\\?\C:\..." back to "C:\..."; other forms stay as the system gave them.
  if (target.rfind(L"\\\\?\\", 0) == 0 && target.size() > 6 && target[5] == L':') {
    target.erase(0, 4);
  }
  return target;
}

}  // namespace

ProfileWriteResult writePrivateProfileString(std::string_view section, std::string_view key,
                                             std::string_view value, const std::wstring& linkPath) {
  using Status = ProfileWriteResult::Status;
  if (const wchar_t* problem = profileEntryProblem(section, key, value)) {
    return {Status::refused, problem};
  }
  if (linkPath.empty()) return {Status::failed, L"empty path"};

  // Two handles exclude each other also within one process, and the system
  // releases the lock of a killed holder.
  FileLock lockFile;
  std::wstring lockError;
  if (!lockFile.open(linkPath + L".lock", &lockError)) return {Status::failed, lockError};
  const FileLockGuard lock(lockFile, &lockError);
  if (!lock.held()) return {Status::failed, lockError};
  DWORD linkError = 0;
  const std::wstring path = followedPath(linkPath, linkError);
  if (path.empty())
    return {Status::failed, systemError(L"cannot follow the link", linkPath, linkError)};

  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  bool exists = false;
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      return {Status::failed, path + L" is a folder"};
    }
    const std::uint64_t size =
        (std::uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow;
    if (size > kMaximumFileSize) {
      return {Status::failed, path + L" is larger than a settings file can be"};
    }
    exists = true;
  } else if (const DWORD error = GetLastError();
             error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    return {Status::failed, systemError(L"cannot inspect", path, error)};
  }

  // Under the lock any temporary is a leftover of a writer that was killed.
  const std::wstring temporary = path + L".tmp";
  if (!DeleteFileW(temporary.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return {Status::failed, systemError(L"cannot remove", temporary, GetLastError())};
  }
  const auto fail = [&](const wchar_t* what, const std::wstring& file, DWORD error) {
    DeleteFileW(temporary.c_str());
    return ProfileWriteResult{Status::failed, systemError(what, file, error)};
  };
  if (exists && !CopyFileW(path.c_str(), temporary.c_str(), TRUE)) {
    return fail(L"cannot copy to", temporary, GetLastError());
  }
  DWORD error = 0;
  if (!applyChange(std::string(section), std::string(key), std::string(value), temporary, error)) {
    return fail(L"cannot write", temporary, error);
  }
  if (!flushToDisk(temporary, error)) return fail(L"cannot flush", temporary, error);
  if (!replaceFile(temporary, path, error)) return fail(L"cannot rename over", path, error);
  return {};
}

}  // namespace platform
