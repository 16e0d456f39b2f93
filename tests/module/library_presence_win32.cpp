/*
 * GetModuleHandleW adds no reference, so there is nothing to release.
 */
#include <windows.h>

#include "library_presence.h"

namespace module_test {

bool isLibraryLoaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

}  // namespace module_test
