// The engine path has no fixed length: a program whose folder alone is far
// longer than 260 characters still finds its engine under "audiosdk/".
// (Linux only: the Windows loader's own limits for such paths are not the
// module's.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/kernel_objects.h"
#include "platform/process.h"
#include "platform/wide_text.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace chatmic_test;

TEST(ChatMicEngineSearch, AFolderLongerThan260CharactersIsNoObstacle) {
  const fs::path bin = fs::path(platform::toUtf8(programFolder()));
  fs::path folder = fs::current_path() / "work" / "long-path";
  fs::remove_all(folder);
  while (folder.string().size() < 400) folder /= std::string(60, 'd');
  fs::create_directories(folder / "audiosdk");
  const std::string engineName = platform::toUtf8(platform::sharedLibraryFileName(L"AudioEngine"));
  fs::copy_file(bin / "chat_mic_path_probe", folder / "chat_mic_path_probe");
  fs::copy_file(bin / "audiosdk" / engineName, folder / "audiosdk" / engineName);

  const std::wstring probe = platform::fromUtf8((folder / "chat_mic_path_probe").string());
  platform::ProcessInformation started;
  std::uint32_t error = 0;
  ASSERT_TRUE(
      platform::createProcess(probe, probe, platform::fromUtf8(folder.string()), started, error))
      << error;
  EXPECT_EQ(platform::waitForSingleObject(started.process, 30'000), platform::kWaitObject0);
  platform::closeHandle(started.process);
  platform::closeHandle(started.thread);

  std::ifstream file(folder / "probe-report.txt");
  std::stringstream report;
  report << file.rdbuf();
  EXPECT_EQ(report.str(),
            "engine=1\ndevices=3\npath=" + (folder / "audiosdk" / engineName).string() + "\n");
  fs::remove_all(fs::current_path() / "work" / "long-path");
}

}  // namespace
