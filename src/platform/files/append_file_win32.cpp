#include <windows.h>

#include "platform/files/append_file.h"

namespace platform {
namespace {

HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

bool isPlainFile(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::wstring& path) {
  close();
  // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at
  // the end of the file. Others may read, write, rename or delete it meanwhile.
  // FILE_FLAG_OPEN_REPARSE_POINT: a link in the file's place is opened itself
  // and refused below, never followed.
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
      !isPlainFile(information.dwFileAttributes)) {
    CloseHandle(handle);
    return false;
  }
  native_ = reinterpret_cast<std::intptr_t>(handle);
  widePath_ = path;
  return true;
}

const wchar_t kNullDevicePath[] = L"NUL";

bool AppendFile::openNullDevice() {
  close();
  const HANDLE handle = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  native_ = reinterpret_cast<std::intptr_t>(handle);
  widePath_ = L"NUL";
  return true;
}

std::int64_t AppendFile::append(const void* data, std::size_t size) {
  if (!isOpen()) return -1;
  // A line is far below 4 GiB. A write that does not fit on the disk fails
  // whole (NTFS reserves the space before it copies), so nothing is torn.
  if (size > 0x40000000u) return -1;
  DWORD written = 0;
  if (!WriteFile(handleOf(native_), data, static_cast<DWORD>(size), &written, nullptr) ||
      written != size) {
    return -1;
  }
  return static_cast<std::int64_t>(size);
}

std::int64_t AppendFile::sizeAtItsPath() const {
  if (!isOpen()) return -1;
  // The file at the path now, compared by volume and file index (the name a
  // handle reports need not follow a rename by another process under Wine).
  const HANDLE atPath =
      CreateFileW(widePath_.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (atPath == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION ours{};
  BY_HANDLE_FILE_INFORMATION theirs{};
  const bool same = GetFileInformationByHandle(handleOf(native_), &ours) &&
                    GetFileInformationByHandle(atPath, &theirs) &&
                    ours.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
                    ours.nFileIndexHigh == theirs.nFileIndexHigh &&
                    ours.nFileIndexLow == theirs.nFileIndexLow;
  CloseHandle(atPath);
  return same ? static_cast<std::int64_t>((std::uint64_t{theirs.nFileSizeHigh} << 32) |
                                          theirs.nFileSizeLow)
              : -1;
}

std::int64_t AppendFile::size() const {
  if (!isOpen()) return -1;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handleOf(native_), &size)) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}

int AppendFile::close() {
  if (!isOpen()) return -1;
  const HANDLE handle = handleOf(native_);
  native_ = kClosed;
  return CloseHandle(handle) ? 0 : -1;
}

std::int64_t fileSizeAt(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) ||
      !isPlainFile(attributes.dwFileAttributes)) {
    return -1;
  }
  return static_cast<std::int64_t>((std::uint64_t{attributes.nFileSizeHigh} << 32) |
                                   attributes.nFileSizeLow);
}

}  // namespace platform
