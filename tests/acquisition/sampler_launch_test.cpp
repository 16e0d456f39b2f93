// Launching the sampler: the private copy instance type 0 runs from, and the
// plain executable every other type runs. These tests rewrite
// "audiosample_link" beside the test programs, so none runs beside another.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "ipc/protocol.h"
#include "live_service.h"
#include "platform/process/dynamic_library.h"
#include "support/resource_census.h"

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

// The Subsystem field of a PE image's optional header (2: a GUI program,
// 3: a console program); nullopt for a file that is not a PE image.
std::optional<std::uint16_t> peSubsystem(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  const auto readAt = [&](std::streamoff offset, std::size_t size) {
    std::string bytes(size, '\0');
    file.seekg(offset);
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    return file ? bytes : std::string();
  };
  const auto little = [](const std::string& bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
      value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
  };
  if (readAt(0, 2) != "MZ") return std::nullopt;
  const std::string headerOffset = readAt(0x3C, 4);
  if (headerOffset.empty()) return std::nullopt;
  const auto header = static_cast<std::streamoff>(little(headerOffset));
  if (readAt(header, 4) != std::string("PE\0\0", 4)) return std::nullopt;
  // Signature, then the 20-byte file header; Subsystem lies 68 bytes into
  // the optional header, in PE32 and PE32+ alike.
  const std::string subsystem = readAt(header + 4 + 20 + 68, 2);
  if (subsystem.empty()) return std::nullopt;
  return static_cast<std::uint16_t>(little(subsystem));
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
  ASSERT_TRUE(live.service.startMIc(false, ipc::kLinkCaptureContext));
  const std::uint32_t pid = samplerPid(live.service);
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(testAccess(live.service).instancePrefix(), L"audiosample_0" + std::to_wstring(pid));
  EXPECT_EQ(canonical(processImagePath(pid)),
            canonical(besideTestsPath(L"audiosample_link").wstring()));

  std::vector<std::int32_t> order;
  for (const auto& action : live.sampler.actionsOf(pid)) {
    if (action.action == ipc::actionCode(ipc::Action::kLinkCapture) ||
        action.action == ipc::actionCode(ipc::Action::kStartCapture)) {
      order.push_back(action.action);
      EXPECT_EQ(action.context, ipc::kLinkCaptureContext);
    }
  }
  EXPECT_EQ(order, (std::vector<std::int32_t>{9, 1}));
  EXPECT_TRUE(live.receiver.waitFor(3, ipc::kLinkCaptureContext));
}

// The link context refused before init and started again: its own launch
// does not replay it ahead of the link action, so the sampler hears the
// same as at a fresh start.
TEST(SamplerLaunch, ALinkStartRefusedBeforeInitSendsTheSameActionsAsAFreshOne) {
  LiveService live(0, {}, /*withInit=*/false);
  EXPECT_FALSE(live.service.startMIc(false, ipc::kLinkCaptureContext));
  live.service.init(uniqueUid());
  ASSERT_TRUE(live.service.startMIc(false, ipc::kLinkCaptureContext));
  const std::uint32_t pid = samplerPid(live.service);
  ASSERT_NE(pid, 0u);
  std::vector<std::int32_t> order;
  for (const auto& action : live.sampler.actionsOf(pid)) order.push_back(action.action);
  EXPECT_EQ(order, (std::vector<std::int32_t>{0, 9, 1}));
  EXPECT_TRUE(live.receiver.waitFor(3, ipc::kLinkCaptureContext));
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
    EXPECT_NE(action.action, ipc::actionCode(ipc::Action::kLinkCapture));
  }
}

// A client launches the sampler without creation flags: a console program
// would bring up a console window beside it at every launch. The image the
// service launched is a GUI-subsystem program (on Windows; a Linux program
// has no such field), and what the sampler says is all in its log.
TEST(SamplerLaunch, TheLaunchedSamplerOpensNoConsoleAndLogsWhatItSays) {
  LiveService live(1);
  ASSERT_TRUE(live.service.startMIc(false, 5));
  ASSERT_TRUE(live.service.startSound(6, 0));
  const std::uint32_t pid = samplerPid(live.service);
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(live.sampler.waitForLog(pid, "action=4 context=6 "));
  for (const char* line : {"start type=1 prefix=audiosample_1", "config block-interval-us=",
                           "settings file=", "action=0 context=", "action=1 context=5 "}) {
    EXPECT_TRUE(live.sampler.waitForLog(pid, line, 1'000)) << line;
  }
  const std::filesystem::path image = canonical(processImagePath(pid));
  const std::optional<std::uint16_t> subsystem = peSubsystem(image);
  if (!subsystem) {
    ASSERT_EQ(image.extension(), "") << image;  // not a Windows program
    return;
  }
  constexpr std::uint16_t kWindowsGui = 2;
  EXPECT_EQ(*subsystem, kWindowsGui) << image;
}

// A copy that already holds the sampler's bytes is left alone, also while a
// sampler runs from it: a second type-0 host launches from the same file,
// and nothing is rewritten under a sampler another host is starting.
TEST(SamplerLaunch, AnUpToDateCopyInUseIsSharedAndLeftAlone) {
  for (const auto& copy : movedAsideCopies()) std::filesystem::remove(copy);
  const auto link = besideTestsPath(L"audiosample_link");
  LiveService first(0);
  ASSERT_TRUE(first.service.startMIc(false, ipc::kLinkCaptureContext));
  const std::uint32_t holder = samplerPid(first.service);
  const auto written = std::filesystem::last_write_time(link);

  LiveService second(0, {}, true, ".second");
  ASSERT_TRUE(second.service.startMIc(false, ipc::kLinkCaptureContext));
  const std::uint32_t fresh = samplerPid(second.service);
  EXPECT_NE(fresh, holder);
  EXPECT_FALSE(processGone(holder));
  EXPECT_EQ(canonical(processImagePath(fresh)), canonical(link.wstring()));
  EXPECT_EQ(std::filesystem::last_write_time(link), written) << "the copy was rewritten";
  EXPECT_TRUE(second.receiver.waitFor(3, ipc::kLinkCaptureContext));
  EXPECT_TRUE(movedAsideCopies().empty());
  first.killSampler();
  second.killSampler();
  EXPECT_TRUE(eventually([&] { return processGone(holder) && processGone(fresh); }));
}

// A copy with other bytes (an older sampler's) is replaced by a whole new
// file, renamed into place, and no half-made copy is left beside it.
TEST(SamplerLaunch, AStaleCopyIsReplacedWholeUnderItsName) {
  const auto link = besideTestsPath(L"audiosample_link");
  std::filesystem::remove(link);
  std::ofstream(link, std::ios::binary) << "an older sampler";
  LiveService live(0);
  ASSERT_TRUE(live.service.startMIc(false, ipc::kLinkCaptureContext));
  const std::uint32_t pid = samplerPid(live.service);
  EXPECT_EQ(canonical(processImagePath(pid)), canonical(link.wstring()));
  EXPECT_EQ(std::filesystem::file_size(link),
            std::filesystem::file_size(besideTestsPath(L"audiosample")));
  EXPECT_TRUE(live.receiver.waitFor(3, ipc::kLinkCaptureContext));
  const std::string stem = link.filename().string() + "new_";
  for (const auto& entry : std::filesystem::directory_iterator(link.parent_path())) {
    EXPECT_NE(entry.path().filename().string().rfind(stem, 0), 0u) << entry.path();
  }
}

}  // namespace
}  // namespace acquisition_test
