// Whether a library is still mapped into this process, asked without loading
// it (dlopen with RTLD_NOLOAD / GetModuleHandleW).
#pragma once

#include <string>

namespace module_test {

[[nodiscard]] bool isLibraryLoaded(const std::wstring& path);

}  // namespace module_test
