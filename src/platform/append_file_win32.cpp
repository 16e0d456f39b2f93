#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cwctype>
#include <string_view>

#include "platform/append_file.h"

namespace platform {
namespace {

HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

bool isPlainFile(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The last component of a path, after its last '\' or '/'.
std::wstring_view lastComponent(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}

bool equalIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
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
  wideName_ = std::wstring(lastComponent(path));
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

bool AppendFile::isAtItsPath() const {
  if (!isOpen()) return false;
  // The handle's current name, one call: after a rename it is the new one.
  alignas(FILE_NAME_INFO) unsigned char buffer[sizeof(FILE_NAME_INFO) + 1024 * sizeof(wchar_t)];
  auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer);
  if (!GetFileInformationByHandleEx(handleOf(native_), FileNameInfo, name, sizeof buffer)) {
    return true;  // cannot tell (or a name too long to hold)
  }
  const std::size_t capacity =
      (sizeof buffer - offsetof(FILE_NAME_INFO, FileName)) / sizeof(wchar_t);
  const std::size_t length =
      std::min<std::size_t>(name->FileNameLength / sizeof(wchar_t), capacity);
  return equalIgnoringCase(lastComponent(std::wstring_view(name->FileName, length)), wideName_);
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
