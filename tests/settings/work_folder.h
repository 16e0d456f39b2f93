// Each test writes below the suite's working folder, in a folder of its own
// that it empties first.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/wide_text.h"

namespace settings_test {

inline std::filesystem::path freshWorkFolder() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path folder = std::filesystem::current_path() / "work" /
                                       (std::string(test->test_suite_name()) + "." + test->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// The module's wide path for a file: UTF-16 on Windows, UTF-32 on Linux,
// whatever the C library's locale.
inline std::wstring widePath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return platform::fromUtf8(std::string(text.begin(), text.end()));
}

}  // namespace settings_test
