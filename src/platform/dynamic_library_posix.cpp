#include <dlfcn.h>
#include <sys/stat.h>

#include <string>

#include "platform/dynamic_library.h"
#include "platform/process_info.h"
#include "platform/wide_text.h"

namespace platform {
namespace {

LibraryHandle openLibrary(const std::string& path) {
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

LibraryHandle loadLibrary(const std::wstring& path) {
  if (path.empty()) return nullptr;
  const std::string native = toUtf8(path);
  if (native.find('/') == std::string::npos) {
    // LoadLibraryW looks in the host executable's folder before anywhere
    // else; dlopen would not, so that folder is tried first here.
    const std::wstring host = hostExecutablePath();
    const std::size_t slash = host.rfind(L'/');
    if (slash != std::wstring::npos) {
      const std::string besideHost = toUtf8(host.substr(0, slash + 1)) + native;
      struct stat info {};
      if (stat(besideHost.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        if (LibraryHandle library = openLibrary(besideHost)) return library;
      }
    }
  }
  return openLibrary(native);
}

// The dependencies of a library are found through its own run path; the
// module's libraries carry $ORIGIN there, which gives the search order that
// LOAD_WITH_ALTERED_SEARCH_PATH gives on Windows.
LibraryHandle loadLibraryAlteredSearchPath(const std::wstring& path) {
  if (path.empty()) return nullptr;
  return openLibrary(toUtf8(path));
}

void* findSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

int freeLibrary(LibraryHandle library) {
  if (library == nullptr) return 0;
  return dlclose(library) == 0 ? 1 : 0;
}

std::wstring sharedLibraryFileName(std::wstring_view stem) {
  return L"lib" + std::wstring(stem) + L".so";
}

std::wstring executableFileName(std::wstring_view stem) { return std::wstring(stem); }

}  // namespace platform
