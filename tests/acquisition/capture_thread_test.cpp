// The capture thread against our real sampler program: what reaches the
// receivers, what does not, and how the thread ends.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "acquisition/live_service.h"
#include "acquisition/resource_census.h"
#include "platform/dynamic_library.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/work_folder.h"

namespace acquisition_test {
namespace {

using acquisition::testAccess;

TEST(CaptureThread, MalformedBlocksAreNotEmittedAndReceivingGoesOn) {
  LiveService live(1, "malformed=slot16+slot-1+len10241+len4294967295+kind7");
  ASSERT_TRUE(live.service.startMIc(false, 4));
  ASSERT_TRUE(live.receiver.waitFor(30, 4));
  for (const auto& block : live.receiver.blocks()) {
    EXPECT_EQ(block.context, 4);
    EXPECT_EQ(block.audio.size(), 1'764u);
    EXPECT_TRUE(block.record.has_value());
  }
  EXPECT_EQ(samplerPid(live.service) != 0, true);
  EXPECT_FALSE(
      live.log.contains("info", "kelvAudioAcquisition::_MicAudioOuputThread leave thread"));
}

// A block whose event is set again after its header was read reaches the
// receivers once.
TEST(CaptureThread, ABlockSignalledTwiceIsDeliveredOnce) {
  LiveService live(1, "signal-twice");
  ASSERT_TRUE(live.service.startMIc(false, 4));
  ASSERT_TRUE(live.receiver.waitFor(30, 4));
  const auto blocks = live.receiver.blocks(4);
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    ASSERT_TRUE(blocks[i].record && blocks[i - 1].record);
    EXPECT_GT(blocks[i].record->sequence, blocks[i - 1].record->sequence) << i;
  }
}

TEST(CaptureThread, AReceiverThatThrowsEndsTheThreadWithoutARelaunch) {
  LiveService live;
  live.receiver.onEach = [] { throw std::runtime_error("receiver failed"); };
  ASSERT_TRUE(live.service.startMIc(false, 5));
  const std::uint32_t pid = samplerPid(live.service);
  ipc::KernelHandle thread(testAccess(live.service).duplicateCaptureThread());
  ASSERT_TRUE(thread);
  EXPECT_EQ(platform::waitForSingleObject(thread.get(), 10'000), platform::kWaitObject0);
  std::uint32_t code = 99;
  EXPECT_TRUE(platform::threadExitCode(thread.get(), code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(live.log.contains("error", "kelvAudioAcquisition::MicAudioOuputThread Excption ..."));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(samplerPid(live.service), pid);
  EXPECT_FALSE(
      live.log.contains("info", "kelvAudioAcquisition::_MicAudioOuputThread leave thread"));
}

TEST(CaptureThread, UnInitEndsTheThreadAndLeavesTheSamplerRunning) {
  LiveService live;
  ASSERT_TRUE(live.service.startMIc(false, 5));
  const std::uint32_t pid = samplerPid(live.service);
  ipc::KernelHandle thread(testAccess(live.service).duplicateCaptureThread());
  ASSERT_TRUE(thread);
  live.service.unInit();
  EXPECT_EQ(platform::waitForSingleObject(thread.get(), 5'000), platform::kWaitObject0);
  EXPECT_TRUE(live.log.contains("info", "kelvAudioAcquisition::_MicAudioOuputThread leave thread"));
  EXPECT_FALSE(processGone(pid));
}

// A host that is killed takes its sampler with it: the sampler watches it.
TEST(CaptureThread, ASamplerOutlivesItsKilledHostByLessThanASecond) {
  SamplerEnvironment sampler;
  const std::filesystem::path report = sampler.folder() / "host-report.txt";
  platform_test::ScopedEnvironment where("ACQUISITION_HOST_REPORT", report.string());
  platform::ProcessInformation host;
  std::uint32_t error = 0;
  ASSERT_TRUE(
      platform::createProcess(besideTests(platform::executableFileName(L"acquisition_host")),
                              L"acquisition_host", L"", host, error))
      << error;
  ipc::KernelHandle process(host.process);
  ipc::KernelHandle mainThread(host.thread);
  std::uint32_t pid = 0;
  ASSERT_TRUE(eventually([&] {
    pid = static_cast<std::uint32_t>(std::atoi(platform_test::readFile(report).c_str()));
    return pid != 0;
  }));
  // Its end, not its reaping: an orphan is reaped by the system's first
  // process, which may take its time.
  ipc::KernelHandle samplerProcess(platform::openProcess(pid));
  ASSERT_TRUE(samplerProcess);
  ASSERT_TRUE(platform::terminateProcess(process.get(), 9));
  EXPECT_EQ(platform::waitForSingleObject(samplerProcess.get(), 1'000), platform::kWaitObject0);
}

}  // namespace
}  // namespace acquisition_test
