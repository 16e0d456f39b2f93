/*
 * Loads, queries and frees libraries through the Windows loader. An empty path, null handle or
 * null name is answered here with null or zero, before any system call. The handle given out is an
 * HMODULE held as void*, so findSymbol and freeLibrary cast it back before use.
 */
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/process/dynamic_library.h"

namespace platform {

LibraryHandle loadLibrary(const std::wstring& path) {
  if (path.empty()) return nullptr;
  return LoadLibraryW(path.c_str());
}

LibraryHandle loadLibraryAlteredSearchPath(const std::wstring& path) {
  if (path.empty()) return nullptr;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* findSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  const FARPROC procedure = GetProcAddress(static_cast<HMODULE>(library), name);
  // Code and data addresses have one size here; copy rather than cast between them.
  void* address = nullptr;
  // The copy below is whole only while both sizes match.
  static_assert(sizeof address == sizeof procedure);
  std::memcpy(&address, &procedure, sizeof address);
  return address;
}

int freeLibrary(LibraryHandle library) {
  if (library == nullptr) return 0;
  return FreeLibrary(static_cast<HMODULE>(library));
}

std::wstring sharedLibraryFileName(std::wstring_view stem) { return std::wstring(stem) + L".dll"; }

std::wstring executableFileName(std::wstring_view stem) { return std::wstring(stem) + L".exe"; }

}  // namespace platform
