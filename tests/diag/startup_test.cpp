#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "diag/module_log.h"
#include "log_reader.h"
#include "platform/files/file_system.h"
#include "platform/process/process_info.h"

namespace diag_test {
namespace {

namespace fs = std::filesystem;

// The module's own logger and its once-only start-up: the only test in this
// program that touches them, so it sees the process as the module does.
TEST(ModuleLogStartup, FirstStartFromTwoThreadsWritesOneBannerInTheUsersFolder) {
  const wchar_t separator = platform::kPathSeparator;
  const std::wstring appData = platform::appDataFolder();
  ASSERT_FALSE(appData.empty());
  const std::wstring folder = appData + separator + L"orvane" + separator + L"vq" + separator +
                              L"log" + separator + L"vqcast";
  EXPECT_EQ(diag::moduleLogFolder(), folder);
  const bool onPosix = separator == L'/';
  // Linux: the suite has a data folder of its own, so start from nothing.
  // Windows: the user folder is shared with other suites; only this
  // process's lines are looked at.
  const fs::path orvane = fs::path(appData) / "orvane";
  if (onPosix) fs::remove_all(orvane);
  // Under Wine process ids start again with every Wine server, so earlier
  // runs left lines of this id: only what is added from here on counts.
  const fs::path path = fs::path(folder) / "AudioChatMic.dll.log";
  std::error_code noFile;
  const std::uintmax_t sizeBefore = fs::exists(path) ? fs::file_size(path, noFile) : 0;

  diag::ModuleLogger::info(L"too early %d", 1);
  diag::ModuleLogger::error(L"too early %s", L"error");
  EXPECT_FALSE(diag::ModuleLogger::instance()->isOpen());
  if (onPosix) {
    EXPECT_FALSE(fs::exists(orvane));
  }

  std::atomic<int> ready{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < 2; ++t) {
    starters.emplace_back([&ready, t] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      diag::startModuleLog();
      // Whichever thread came second waited for the log to be open.
      diag::ModuleLogger::info(L"after start %d", t);
    });
  }
  for (std::thread& starter : starters) starter.join();
  diag::startModuleLog();

  std::vector<std::string> mine;
  const std::string bytes = platform_test::readFile(path);
  for (const LogEntry& entry : parseLog(bytes.substr(
           std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(sizeBefore))))) {
    if (entry.processId == platform::currentProcessId()) mine.push_back(entry.text);
  }
  ASSERT_EQ(mine.size(), 4u);
  EXPECT_EQ(mine[0], ":info \r\n\r\n\r\n" + std::string(89, '-') + "\r\n\r\n");
  EXPECT_EQ(mine[1], ":info start...\r\n");
  std::sort(mine.begin() + 2, mine.end());
  EXPECT_EQ(mine[2], ":info after start 0\r\n");
  EXPECT_EQ(mine[3], ":info after start 1\r\n");

  // The folders and the log hold user ids: private to the user on Linux.
  if (onPosix) {
    for (const fs::path& made : {orvane, orvane / "vq", orvane / "vq" / "log", fs::path(folder)}) {
      EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
    }
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

}  // namespace
}  // namespace diag_test
