// Loads the built module from beside the test executable, as a host would.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "audiochatmic/audiochatmic.h"
#include "platform/process/dynamic_library.h"
#include "platform/process/process_info.h"
#include "support/program_folder.h"

namespace module_test {

inline constexpr auto& besideExecutable = test_support::besideProgram;

// The module stays loaded for the rest of the test process.
inline platform::LibraryHandle loadedModule() {
  static const platform::LibraryHandle library =
      platform::loadLibrary(besideExecutable(platform::sharedLibraryFileName(L"AudioChatMic")));
  return library;
}

template <class Function>
Function moduleEntry(const char* name) {
  return reinterpret_cast<Function>(platform::findSymbol(loadedModule(), name));
}

}  // namespace module_test
