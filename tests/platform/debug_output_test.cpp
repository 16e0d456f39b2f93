#include "platform/diagnostics/debug_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform_test {
namespace {

TEST(DebugOutput, TheTestSinkTakesEachLineWhole) {
  std::vector<std::wstring> lines;
  platform::setDebugOutputSinkForTesting(
      [&lines](std::wstring_view line) { lines.emplace_back(line); });
  platform::outputDebugString(L"one\r\n");
  platform::outputDebugString(L"zwei 二\r\n");
  platform::setDebugOutputSinkForTesting(nullptr);
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"one\r\n", L"zwei 二\r\n"}));
  // Without a sink the line goes to the system (debugger output or system
  // log), which the test cannot read back; it must simply arrive there safely.
  platform::outputDebugString(L"platform_tests: debug output check\r\n");
  platform::outputDebugString(L"");
  EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
}  // namespace platform_test
