// The folder of the test program: where the build puts every program and
// library the tests start or load, as the module finds its own beside the
// host.
#pragma once

#include <string>

#include "platform/process/process_info.h"

namespace test_support {

// With its trailing separator.
[[nodiscard]] inline std::wstring programFolder() {
  std::wstring path = platform::hostExecutablePath();
  const auto cut = path.find_last_of(L"\\/");
  path.resize(cut == std::wstring::npos ? 0 : cut + 1);
  return path;
}

// A file (or a relative path) in that folder.
[[nodiscard]] inline std::wstring besideProgram(const std::wstring& relative) {
  return programFolder() + relative;
}

}  // namespace test_support
