// A fresh folder per test below the working folder, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files/file_system.h"
#include "platform/text/wide_text.h"

namespace platform_test {

// Some behaviours exist only on one platform; tests ask here, at run time.
inline bool onPosix() { return platform::kPathSeparator == L'/'; }

// "<suite>.<test>" of the running test.
inline std::string currentTestName() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(test->test_suite_name()) + "." + test->name();
}

// <working folder>/work/<suite>.<test><suffix>, emptied: `suffix` gives a
// test a second folder of its own.
inline std::filesystem::path freshWorkFolder(const std::string& suffix = {}) {
  const std::filesystem::path folder =
      std::filesystem::current_path() / "work" / (currentTestName() + suffix);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// The same folder, emptied at the first call of each test only: later calls
// of the same test share what is there.
inline std::filesystem::path sharedWorkFolder() {
  static std::string preparedFor;
  const std::string name = currentTestName();
  if (preparedFor != name) {
    preparedFor = name;
    return freshWorkFolder();
  }
  return std::filesystem::current_path() / "work" / name;
}

// A path's UTF-8 text, for environment variables and log lines.
inline std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The module's wide path with the platform's own separators.
inline std::wstring widePath(const std::filesystem::path& path) {
  const std::u8string text = path.lexically_normal().make_preferred().u8string();
  return platform::fromUtf8(std::string(text.begin(), text.end()));
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace platform_test
