/*
 * Loads a small shared library that lies beside the test program, finds a function in it by name,
 * calls it and frees the library again. The file name comes from the platform's naming rule and
 * the full path from the program's folder. A handle passes through load, lookup, call and free in
 * that order, because a function pointer taken from the library must not be called once it is
 * unloaded.
 */
#include "platform/process/dynamic_library.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files/file_system.h"
#include "platform/process/process_info.h"
#include "support/program_folder.h"
#include "support/work_folder.h"

namespace platform_test {
namespace {

using AnswerFunction = int (*)();

std::wstring testLibraryName() { return platform::sharedLibraryFileName(L"platform_test_library"); }

constexpr auto& besideTheTests = test_support::besideProgram;

// Gives -1 when the symbol is not found, so a failed lookup shows as a wrong answer instead of a
// call through null.
int callAnswer(platform::LibraryHandle library) {
  void* symbol = platform::findSymbol(library, "platformTestAnswer");
  if (symbol == nullptr) return -1;
  return reinterpret_cast<AnswerFunction>(symbol)();
}

TEST(DynamicLibrary, FileNamesFollowThePlatform) {
  if (onPosix()) {
    EXPECT_EQ(platform::sharedLibraryFileName(L"AudioEngine"), L"libAudioEngine.so");
    EXPECT_EQ(platform::executableFileName(L"audiosample"), L"audiosample");
  } else {
    EXPECT_EQ(platform::sharedLibraryFileName(L"AudioEngine"), L"AudioEngine.dll");
    EXPECT_EQ(platform::executableFileName(L"audiosample"), L"audiosample.exe");
  }
}

TEST(DynamicLibrary, LoadsFindsAndFrees) {
  const std::wstring path = besideTheTests(testLibraryName());
  ASSERT_TRUE(platform::fileExists(path));
  using Loader = platform::LibraryHandle (*)(const std::wstring&);
  // Both loaders have the same signature, so one body holds them to the same results.
  for (const Loader load :
       {Loader{platform::loadLibrary}, Loader{platform::loadLibraryAlteredSearchPath}}) {
    const platform::LibraryHandle library = load(path);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(callAnswer(library), 42);
    EXPECT_EQ(platform::findSymbol(library, "noSuchSymbol"), nullptr);
    // Success is any non-zero value, hence no comparison with 1.
    EXPECT_NE(platform::freeLibrary(library), 0);
  }
}

TEST(DynamicLibrary, ABareNameIsFoundBesideTheHost) {
  const platform::LibraryHandle library = platform::loadLibrary(testLibraryName());
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(callAnswer(library), 42);
  EXPECT_NE(platform::freeLibrary(library), 0);
}

TEST(DynamicLibrary, FailuresAreNullOrZero) {
  EXPECT_EQ(platform::loadLibrary(besideTheTests(platform::sharedLibraryFileName(L"missing"))),
            nullptr);
  EXPECT_EQ(platform::loadLibraryAlteredSearchPath(L""), nullptr);
  EXPECT_EQ(platform::findSymbol(nullptr, "platformTestAnswer"), nullptr);
  EXPECT_EQ(platform::freeLibrary(nullptr), 0);
}

}  // namespace
}  // namespace platform_test
