// Launching the sampler: the private copy instance type 0 runs from, and the
// plain executable every other type runs. These tests rewrite
// "audiosample_link" beside the test programs, so none runs beside another.
#include <gtest/gtest.h>

#include <filesystem>

#include "acquisition/live_service.h"
#include "acquisition/resource_census.h"
#include "platform/dynamic_library.h"

namespace acquisition_test {
namespace {

using acquisition::testAccess;

std::filesystem::path besideTestsPath(const std::wstring& stem) {
  return std::filesystem::path(besideTests(platform::executableFileName(stem)));
}

std::filesystem::path canonical(const std::wstring& path) {
  std::error_code error;
  const auto resolved = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
  return error ? std::filesystem::path(path) : resolved;
}

std::vector<std::filesystem::path> movedAsideCopies() {
  std::vector<std::filesystem::path> copies;
  const std::string stem = besideTestsPath(L"audiosample_link").filename().string() + "temp_";
  for (const auto& entry :
       std::filesystem::directory_iterator(besideTestsPath(L"x").parent_path())) {
    if (entry.path().filename().string().rfind(stem, 0) == 0) copies.push_back(entry.path());
  }
  return copies;
}

TEST(SamplerLaunch, InstanceTypeZeroRunsFromItsOwnCopyAndLinksItsContextFirst) {
  LiveService live(0);
  ASSERT_TRUE(live.service.startMIc(false, acquisition::kLinkCaptureContext));
  const std::uint32_t pid = samplerPid(live.service);
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(testAccess(live.service).instancePrefix(), L"audiosample_0" + std::to_wstring(pid));
  EXPECT_EQ(canonical(processImagePath(pid)),
            canonical(besideTestsPath(L"audiosample_link").wstring()));

  std::vector<std::int32_t> order;
  for (const auto& action : live.sampler.actionsOf(pid)) {
    if (action.action == 9 || action.action == 1) {
      order.push_back(action.action);
      EXPECT_EQ(action.context, acquisition::kLinkCaptureContext);
    }
  }
  EXPECT_EQ(order, (std::vector<std::int32_t>{9, 1}));
  EXPECT_TRUE(live.receiver.waitFor(3, acquisition::kLinkCaptureContext));
}

TEST(SamplerLaunch, OtherInstanceTypesRunTheSamplerItselfAndLeaveTheCopyAlone) {
  const auto link = besideTestsPath(L"audiosample_link");
  std::filesystem::remove(link);
  LiveService live(1);
  ASSERT_TRUE(live.service.startMIc(false, 5));
  const std::uint32_t pid = samplerPid(live.service);
  EXPECT_EQ(canonical(processImagePath(pid)), canonical(besideTestsPath(L"audiosample").wstring()));
  EXPECT_FALSE(std::filesystem::exists(link));
  for (const auto& action : live.sampler.actionsOf(pid)) {
    EXPECT_NE(action.action, 9);
  }
}

// Windows cannot delete the file of a running executable: the copy a sampler
// still runs from is moved aside and a fresh copy made for the next one.
TEST(SamplerLaunch, ACopyStillInUseIsMovedAsideAndAFreshCopyLaunched) {
  for (const auto& copy : movedAsideCopies()) std::filesystem::remove(copy);
  LiveService first(0);
  ASSERT_TRUE(first.service.startMIc(false, acquisition::kLinkCaptureContext));
  const std::uint32_t holder = samplerPid(first.service);

  LiveService second(0, {}, true, ".second");
  ASSERT_TRUE(second.service.startMIc(false, acquisition::kLinkCaptureContext));
  const std::uint32_t fresh = samplerPid(second.service);
  EXPECT_NE(fresh, holder);
  EXPECT_FALSE(processGone(holder));
  EXPECT_EQ(canonical(processImagePath(fresh)),
            canonical(besideTestsPath(L"audiosample_link").wstring()));
  EXPECT_TRUE(second.receiver.waitFor(3, acquisition::kLinkCaptureContext));
  if (!onPosix()) {
    EXPECT_EQ(movedAsideCopies().size(), 1u);
  }
  first.killSampler();
  second.killSampler();
  EXPECT_TRUE(eventually([&] { return processGone(holder) && processGone(fresh); }));
  for (const auto& copy : movedAsideCopies()) {
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
  }
}

}  // namespace
}  // namespace acquisition_test
