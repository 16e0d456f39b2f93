/*
 * Implements the exclusive lock with LockFileEx on a handle kept in native_. The handle is stored
 * only after the file passes its checks; lock and unlock then work on the same single byte, and
 * close ends both lock and handle.
 */
#include <windows.h>

#include "platform/diagnostics/system_error_win32.h"
#include "platform/files/file_lock.h"

namespace platform {
namespace {

HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

FileLock::~FileLock() { close(); }

bool FileLock::open(const std::wstring& path, std::wstring* error) {
  close();
  // FILE_FLAG_OPEN_REPARSE_POINT: a link in the lock file's place is opened
  // itself, never its target, and then refused below.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = systemError(L"cannot open", path, GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    if (error != nullptr) *error = path + L" is not a regular file";
    CloseHandle(handle);
    return false;
  }
  native_ = reinterpret_cast<std::intptr_t>(handle);
  path_ = path;
  return true;
}

bool FileLock::lock(std::wstring* error) {
  if (!isOpen()) {
    if (error != nullptr) *error = L"no lock file";
    return false;
  }
  // The zeroed structure means offset 0, and 1 and 0 are the low and high halves of the length, so
  // byte 0 alone is locked. A range may lie past the end of the file, so an empty lock file works.
  // Without LOCKFILE_FAIL_IMMEDIATELY the call waits.
  OVERLAPPED range{};
  if (LockFileEx(handleOf(native_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range)) return true;
  if (error != nullptr) *error = systemError(L"cannot lock", path_, GetLastError());
  return false;
}

void FileLock::unlock() {
  if (!isOpen()) return;
  // Must match the range taken in lock exactly, or the system does not release it.
  OVERLAPPED range{};
  UnlockFileEx(handleOf(native_), 0, 1, 0, &range);
}

void FileLock::close() {
  if (!isOpen()) return;
  CloseHandle(handleOf(native_));  // also drops the lock
  native_ = kClosed;
}

}  // namespace platform
