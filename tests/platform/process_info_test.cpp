#include "platform/process/process_info.h"

#include <gtest/gtest.h>

#include <string>

namespace platform_test {
namespace {

// The system gives the program's path only as far as the buffer reaches,
// and a cut path names an ancestor folder: whatever the first buffer, the
// path comes out whole.
TEST(ProcessInfo, TheHostPathComesOutWholeWhateverTheFirstBuffer) {
  const std::wstring whole = platform::hostExecutablePath();
  ASSERT_GT(whole.size(), 2u);
  EXPECT_NE(whole.find_last_of(L"/\\"), std::wstring::npos);
  for (const std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{8}, whole.size() - 1,
                                  whole.size(), whole.size() + 1, std::size_t{70000}}) {
    EXPECT_EQ(platform::hostExecutablePath(first), whole) << "first buffer " << first;
  }
}

}  // namespace
}  // namespace platform_test
