/*
 * A successful RTLD_NOLOAD probe takes a reference, so it is dropped again and asking never keeps
 * the library mapped.
 */
#include <dlfcn.h>

#include "library_presence.h"
#include "platform/text/wide_text.h"

namespace module_test {

bool isLibraryLoaded(const std::wstring& path) {
  void* handle = dlopen(platform::toUtf8(path).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

}  // namespace module_test
