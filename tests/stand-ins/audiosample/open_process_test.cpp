// platform::openProcess: a handle to a process we did not start, signalled
// when it ends, as the sampler uses it to watch its host.
#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/time/clock.h"
#include "support/child_process.h"

namespace {

using audiosample_test::ChildProcess;
using platform::kWaitObject0;
using platform::kWaitTimeout;

TEST(OpenProcess, HandleOfARunningProcessIsSignalledWhenItEnds) {
  ChildProcess host = audiosample_test::startTestHost(L"sleep_60000");
  ASSERT_TRUE(host.running());
  ipc::KernelHandle watched(platform::openProcess(host.processId));
  ASSERT_TRUE(watched);
  const platform::Handle handles[] = {watched.get()};
  EXPECT_EQ(platform::waitForMultipleObjects(handles, 1, 100), kWaitTimeout);
  ASSERT_TRUE(platform::terminateProcess(host.process.get(), 0));
  const std::uint32_t start = platform::tickCount();
  EXPECT_EQ(platform::waitForMultipleObjects(handles, 1, audiosample_test::kGuardMs), kWaitObject0);
  EXPECT_LT(platform::tickCount() - start, 5'000u);
  EXPECT_EQ(platform::waitForSingleObject(watched.get(), 0), kWaitObject0);  // stays signalled
  // The host's own handle still learns of the end too.
  EXPECT_EQ(platform::waitForSingleObject(host.process.get(), audiosample_test::kGuardMs),
            kWaitObject0);
}

TEST(OpenProcess, OwnProcessIsNotSignalled) {
  ipc::KernelHandle self(platform::openProcess(platform::currentProcessId()));
  ASSERT_TRUE(self);
  EXPECT_EQ(platform::waitForSingleObject(self.get(), 50), kWaitTimeout);
}

TEST(OpenProcess, NoSuchProcessGivesNull) {
  EXPECT_EQ(platform::openProcess(0), nullptr);
  // Above any process id either system hands out.
  EXPECT_EQ(platform::openProcess(0x7FFF'FFFCu), nullptr);
}

}  // namespace
