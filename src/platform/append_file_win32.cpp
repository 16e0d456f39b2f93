#include <windows.h>

#include "platform/append_file.h"

namespace platform {
namespace {

HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::wstring& path) {
  close();
  // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at
  // the end of the file. Others may read, write, rename or delete it meanwhile.
  const HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  native_ = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

std::int64_t AppendFile::append(const void* data, std::size_t size) {
  if (!isOpen()) return -1;
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t rest = size - done;
    const DWORD chunk = rest > 0x40000000u ? 0x40000000u : static_cast<DWORD>(rest);
    DWORD written = 0;
    if (!WriteFile(handleOf(native_), bytes + done, chunk, &written, nullptr)) {
      return done > 0 ? static_cast<std::int64_t>(done) : -1;
    }
    if (written == 0) break;
    done += written;
  }
  return static_cast<std::int64_t>(done);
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

}  // namespace platform
