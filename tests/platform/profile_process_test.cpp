// The INI writer across processes: real child writers (profile_writer), real
// kills at random moments, and two writers at once on one file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>

#include "platform/files/file_system.h"
#include "platform/files/profile.h"
#include "platform/objects/kernel_objects.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "support/ini_reader.h"
#include "support/work_folder.h"

namespace {

using platform_test::widePath;

// Hang guard for one child; a healthy one needs a fraction of it.
constexpr std::uint32_t kChildTimeoutMs = 60000;

// Keeps everything up to and including the last separator, then adds the writer's file name. If
// there were no separator, npos + 1 wraps to 0 and the prefix is empty, which leaves a bare file
// name.
std::wstring writerExecutable() {
  const std::wstring self = platform::hostExecutablePath();
  return self.substr(0, self.find_last_of(L"\\/") + 1) + platform::fromUtf8(PROFILE_WRITER_FILE);
}

// Starts profile_writer on the file; progress "-" records nothing.
platform::ProcessInformation startWriter(const std::filesystem::path& ini,
                                         const std::string& prefix, int count,
                                         const std::wstring& progress) {
  const std::wstring executable = writerExecutable();
  // The parts are joined by single spaces without quotes, so a space inside a path would shift the
  // child's arguments. The tests therefore check their work folder for spaces before they call
  // this.
  const std::wstring commandLine = executable + L" " + widePath(ini) + L" " +
                                   platform::fromUtf8(prefix) + L" " + std::to_wstring(count) +
                                   L" " + progress;
  platform::ProcessInformation child;
  std::uint32_t error = 0;
  // A failed start is recorded without leaving the function; callers must check child.process for
  // null before they wait on it.
  EXPECT_TRUE(
      platform::createProcess(executable, commandLine, widePath(ini.parent_path()), child, error))
      << "error " << error;
  return child;
}

// False covers a timeout as well as a wait that fails.
bool waitForExit(const platform::ProcessInformation& child) {
  return platform::waitForSingleObject(child.process, kChildTimeoutMs) == platform::kWaitObject0;
}

// Takes the child by reference and resets it, so the closed handles are not left in the caller's
// variable.
void closeChild(platform::ProcessInformation& child) {
  platform::closeHandle(child.thread);
  platform::closeHandle(child.process);
  child = {};
}

// How many writes the child has confirmed; 0 before its first.
int readProgress(const std::filesystem::path& path) {
  const std::optional<std::string> text = settings_test::readBytes(path);
  // A record is exactly ten bytes long. Any other size, such as a file just created and still
  // empty, counts as 0 instead of being parsed in part; "0000000012" gives 12.
  if (!text || text->size() != 10) return 0;
  return std::stoi(*text);
}

// Prefix "r3-" and index 7 give "r3-7"; the index is also the value expected under that key.
std::string keyOf(const std::string& prefix, int index) { return prefix + std::to_string(index); }

// All rounds share one INI file but have their own key prefix and progress file. Each round
// therefore also checks that the keys of earlier rounds outlived the later kills.
TEST(ProfileProcessTest, WriterKilledAtRandomMomentsNeverLeavesATornFileOrLosesAKey) {
  const std::filesystem::path folder = platform_test::freshWorkFolder();
  ASSERT_EQ(widePath(folder).find(L' '), std::wstring::npos) << "the child splits on spaces";
  const std::filesystem::path ini = folder / "audio.config";
  const unsigned seed = std::random_device{}();
  // The seed is new on every run, so a failure has to name it for the same numbers to be drawn
  // again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  constexpr int kRounds = 30;
  std::vector<std::pair<std::string, int>> confirmed;  // keys written before some kill
  int killedMidWrite = 0;                              // kills that left a temporary behind
  int totalWrites = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string prefix = "r" + std::to_string(round) + "-";
    const std::filesystem::path progress = folder / ("progress-" + std::to_string(round));
    // The count is far above the 11 confirmed writes waited for at most, so that the child is
    // still busy when the kill comes.
    platform::ProcessInformation child = startWriter(ini, prefix, 100000, widePath(progress));
    ASSERT_NE(child.process, nullptr);

    // Let it get going, then kill it at a random point of its work.
    const int target = static_cast<int>(random() % 12);
    const std::uint32_t started = platform::tickCount();
    // The target lies between 0 and 11. For 0 the loop ends at once and only the sleep of 0 to 3
    // ms comes before the kill, so a child may die before its first write.
    while (readProgress(progress) < target && platform::tickCount() - started < kChildTimeoutMs) {
      platform::sleepMs(1);
    }
    platform::sleepMs(static_cast<std::uint32_t>(random() % 4));
    ASSERT_TRUE(platform::terminateProcess(child.process, 9));
    // The child must be gone before its files are read, or they could still change between the
    // checks below.
    ASSERT_TRUE(waitForExit(child));
    closeChild(child);

    const int done = readProgress(progress);
    // The temporary is only counted, not removed, so the next round's writer starts with it in
    // place.
    if (std::filesystem::exists(folder / "audio.config.tmp")) ++killedMidWrite;
    totalWrites += done;
    // Without an INI file no round can have confirmed a key, this one included.
    if (!std::filesystem::exists(ini)) {  // killed before its first write
      ASSERT_EQ(done, 0);
      ASSERT_TRUE(confirmed.empty());
      continue;
    }
    const std::optional<settings_test::IniFile> file = settings_test::readIni(ini);
    ASSERT_TRUE(file.has_value()) << "torn file: " << settings_test::readBytes(ini).value_or("");
    ASSERT_EQ(file->count("S"), 1u);
    const settings_test::IniSection& section = file->at("S");
    for (const auto& [key, value] : confirmed) {
      ASSERT_EQ(section.count(key), 1u) << key;
      EXPECT_EQ(section.at(key), std::to_string(value));
    }
    // This round's confirmed keys, and at most the one it was writing.
    for (int i = 0; i < done; ++i) {
      ASSERT_EQ(section.count(keyOf(prefix, i)), 1u) << keyOf(prefix, i) << " of " << done;
      confirmed.emplace_back(keyOf(prefix, i), i);
    }
    // A key may be in the file before its progress is recorded. With done at 5, r0-0 to r0-4 are
    // confirmed, r0-5 may be there and r0-6 may not. If r0-5 is found it joins the list, since
    // later rounds must keep it too.
    if (section.count(keyOf(prefix, done)) != 0) confirmed.emplace_back(keyOf(prefix, done), done);
    EXPECT_EQ(section.count(keyOf(prefix, done + 1)), 0u);
    // Equal sizes rule out stray keys that the lookups by name would not notice.
    EXPECT_EQ(section.size(), confirmed.size());
  }
  std::cout << kRounds << " kills, " << killedMidWrite << " of them during a write, after "
            << totalWrites << " confirmed writes\n";
  // The lock of the last killed writer is free, its temporary is cleaned up.
  ASSERT_TRUE(platform::writePrivateProfileString("S", "after", "1", widePath(ini)).ok());
  EXPECT_FALSE(std::filesystem::exists(folder / "audio.config.tmp"));
  const std::optional<settings_test::IniFile> file = settings_test::readIni(ini);
  ASSERT_TRUE(file.has_value());
  // The one extra key is "after", written just above.
  EXPECT_EQ(file->at("S").size(), confirmed.size() + 1);
}

// Both children are started before either is waited for, so that their writes can overlap. The
// prefixes keep the keys apart: all 300 must be there, and a writer that saved over an older
// reading of the file would drop some of the other's.
TEST(ProfileProcessTest, TwoProcessesWritingAtOnceLoseNoKey) {
  constexpr int kKeysEach = 150;
  const std::filesystem::path folder = platform_test::freshWorkFolder();
  ASSERT_EQ(widePath(folder).find(L' '), std::wstring::npos) << "the child splits on spaces";
  const std::filesystem::path ini = folder / "audio.config";
  platform::ProcessInformation first = startWriter(ini, "a", kKeysEach, L"-");
  platform::ProcessInformation second = startWriter(ini, "b", kKeysEach, L"-");
  ASSERT_NE(first.process, nullptr);
  ASSERT_NE(second.process, nullptr);
  EXPECT_TRUE(waitForExit(first));
  EXPECT_TRUE(waitForExit(second));
  closeChild(first);
  closeChild(second);

  const std::optional<settings_test::IniFile> file = settings_test::readIni(ini);
  ASSERT_TRUE(file.has_value());
  const settings_test::IniSection& section = file->at("S");
  EXPECT_EQ(section.size(), 2u * kKeysEach);
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < kKeysEach; ++i) {
      const std::string key = keyOf(prefix, i);
      EXPECT_EQ(section.count(key) ? section.at(key) : "<missing>", std::to_string(i)) << key;
    }
  }
}

}  // namespace
