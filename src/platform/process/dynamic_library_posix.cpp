#include <dlfcn.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/process/dynamic_library.h"
#include "platform/process/elf_needed_linux.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"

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

// LOAD_WITH_ALTERED_SEARCH_PATH searches the library's own folder first for
// its dependencies. dlopen searches the library's run path (our libraries
// carry $ORIGIN there), then the system's places; so the direct
// dependencies that lie beside the library are loaded from there first, and
// the library's own load then finds them loaded under their names. A
// dependency already loaded in the process is left as it is, as Windows
// leaves a loaded module. Only bare names are looked for; the library holds
// its own references to what it uses, so the first ones are let go at once.
LibraryHandle loadLibraryAlteredSearchPath(const std::wstring& path) {
  if (path.empty()) return nullptr;
  const std::string native = toUtf8(path);
  std::vector<LibraryHandle> besideFirst;
  const std::size_t slash = native.rfind('/');
  if (slash != std::string::npos) {
    const std::string folder = native.substr(0, slash + 1);
    for (const std::string& name : posix::neededLibraries(native)) {
      if (name.empty() || name.find('/') != std::string::npos) continue;
      if (LibraryHandle loaded = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(loaded);
        continue;
      }
      const std::string beside = folder + name;
      struct stat info {};
      if (stat(beside.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      if (LibraryHandle dependency = openLibrary(beside)) besideFirst.push_back(dependency);
    }
  }
  LibraryHandle library = openLibrary(native);
  for (LibraryHandle dependency : besideFirst) dlclose(dependency);
  return library;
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
