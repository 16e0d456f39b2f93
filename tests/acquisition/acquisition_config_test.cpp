// kelvAudioAcquisitionConfig: what each setter logs, what it writes where.
//
// Each test process gets a data folder of its own (XDG_DATA_HOME, which
// Linux reads on every call). Windows tests share the prefix's CSIDL_APPDATA
// with every test that runs at the same time, so the tests here use user ids
// and contexts of their own and read only their own log lines (by process id).
#include "acquisition/acquisition_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clientcommon/pubfunc.h"
#include "diag/module_log.h"
#include "platform/files/file_system.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "support/ini_reader.h"
#include "support/work_folder.h"

namespace {

using Config = kelvAudioAcquisitionConfig;

bool windows() { return platform::kPathSeparator == L'\\'; }

std::filesystem::path toPath(const std::wstring& path) {
  const std::string utf8 = platform::toUtf8(path);
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The folder the settings file must be in, built independently of the class.
std::wstring expectedFolder() {
  const wchar_t separator = platform::kPathSeparator;
  return pubfunc::getOvAppDataPath() + separator + L"business" + separator + L"vqcast";
}

std::filesystem::path settingsFile() { return toPath(expectedFolder()) / "audio.config"; }

// Set up once per process, before anything reads the data folder.
class ConfigTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string pid = std::to_string(platform::currentProcessId());
    home_ = std::filesystem::current_path() / "work" / ("config-" + pid);
    const std::filesystem::path& home = home_;
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    static std::string variable;  // putenv keeps the pointer
    const std::u8string homeText = home.u8string();
    variable = "XDG_DATA_HOME=" + std::string(homeText.begin(), homeText.end());
    ::putenv(variable.data());
    // A log of this process's own: Wine loses lines when several processes
    // append to one file at once, and the Windows data folder is shared.
    const std::filesystem::path logFolder = home / "log";
    diag::openModuleLog(*diag::ModuleLogger::instance(), platform_test::widePath(logFolder));
    logPath_ = logFolder / diag::kModuleLogFileName;
  }

  // Kept for a look when something failed.
  static void TearDownTestSuite() {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (suite == nullptr || suite->Failed()) return;
    diag::ModuleLogger::instance()->close();  // Windows keeps an open file's folder
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // A user id no other test process uses, now or in an earlier run: the
  // Windows data folder is shared and Wine reuses process ids quickly.
  static std::int64_t ownUid(int n) {
    static const std::int64_t base = [] {
      std::random_device random;
      return static_cast<std::int64_t>((std::uint64_t{random()} << 16) ^ random()) & 0x7FFFFFFFFFFF;
    }();
    return base * 100 + n;
  }

  static std::uintmax_t logSize() {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(logPath_, error);
    return error ? 0 : size;
  }

  // This process's log lines after offset, each from its level prefix on
  // (":info ..."), without the line end.
  static std::vector<std::string> ownLogLinesSince(std::uintmax_t offset) {
    const std::string bytes = settings_test::readBytes(logPath_).value_or("");
    const std::string ids = " [" + std::to_string(platform::currentProcessId()) + "] [";
    std::vector<std::string> lines;
    std::size_t start = offset < bytes.size() ? static_cast<std::size_t>(offset) : bytes.size();
    while (start < bytes.size()) {
      std::size_t end = bytes.find('\n', start);
      if (end == std::string::npos) end = bytes.size();
      std::string line = bytes.substr(start, end - start);
      start = end + 1;
      while (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t at = line.find(ids);
      if (at == std::string::npos) continue;
      const std::size_t level = line.find("] ", at + ids.size());
      if (level != std::string::npos) lines.push_back(line.substr(level + 2));
    }
    return lines;
  }

  static std::string folderLine() {
    return ":info kelvAudioAcquisitionConfig::_getConfigFilepath " +
           platform::toUtf8(expectedFolder());
  }

  // The value of key in [section] of the settings file, if it is there.
  static std::optional<std::string> written(std::int64_t section, const std::string& key) {
    // Under Wine all test processes share one settings file, and Wine's
    // replacing rename leaves a moment without it: read again then.
    std::optional<settings_test::IniFile> file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
      if (attempt > 0) platform::sleepMs(10);
      file = settings_test::readIni(settingsFile());
    }
    if (!file) return std::nullopt;
    const auto found = file->find(std::to_string(section));
    if (found == file->end() || found->second.count(key) == 0) return std::nullopt;
    return found->second.at(key);
  }

  static inline std::filesystem::path home_;
  static inline std::filesystem::path logPath_;
};

struct SetterCase {
  const char* what;
  void (*call)();
  const char* logged;  // the setter's own message
  const char* key;
  const char* value;
};

// In order: the karaoke rows turn context 7 on, then off.
const SetterCase kSetterCases[] = {
    {"volume above 100 is logged as given, written as 100", [] { Config::setInputVoiceValue(150); },
     "setInputVoiceValue value=150", "InputVoiceValue", "100"},
    {"-1 from a caller is a large unsigned volume: 100",
     [] { Config::setInputVoiceValue(static_cast<std::uint32_t>(-1)); },
     "setInputVoiceValue value=-1", "InputVoiceValue", "100"},
    {"volume 0", [] { Config::setInputVoiceValue(0); }, "setInputVoiceValue value=0",
     "InputVoiceValue", "0"},
    {"volume 100", [] { Config::setOutPutVoiceValue(100); }, "setOutPutVoiceValue value=100",
     "OutPutVoiceValue", "100"},
    {"volume 101", [] { Config::setOutPutVoiceValue(101); }, "setOutPutVoiceValue value=101",
     "OutPutVoiceValue", "100"},
    {"output volume -1", [] { Config::setOutPutVoiceValue(0xFFFFFFFFu); },
     "setOutPutVoiceValue value=-1", "OutPutVoiceValue", "100"},
    {"volume 57", [] { Config::setOutPutVoiceValue(57); }, "setOutPutVoiceValue value=57",
     "OutPutVoiceValue", "57"},
    {"mic enhance on", [] { Config::setMicEnhance(true); }, "setMicEnhance enable=1", "MicEnhance",
     "1"},
    {"echo cancellation off", [] { Config::setAECEnabled(false); }, "setAECEnabled enable=0",
     "AECEnabled", "0"},
    {"echo cancellation on", [] { Config::setAECEnabled(true); }, "setAECEnabled enable=1",
     "AECEnabled", "1"},
    {"output mute on", [] { Config::setOutPutMute(true); }, "setOutPutMute bMute=1", "OutPutMute",
     "1"},
    {"input mute off", [] { Config::setInPutMute(false); }, "setInPutMute bMute=0", "InPutMute",
     "0"},
    {"karaoke of context 7 on", [] { Config::setKalaok(true, 7); }, "setKalaok enable=1,content=7",
     "Kalaok-7", "1"},
    {"karaoke of context 7 off again", [] { Config::setKalaok(false, 7); },
     "setKalaok enable=0,content=7", "Kalaok-7", "0"},
    {"negative context", [] { Config::setKalaok(true, -5); }, "setKalaok enable=1,content=-5",
     "Kalaok--5", "1"},
    {"largest context", [] { Config::setKalaok(true, std::numeric_limits<std::int64_t>::max()); },
     "setKalaok enable=1,content=9223372036854775807", "Kalaok-9223372036854775807", "1"},
};

TEST_F(ConfigTest, EachSetterLogsTheValueAsGivenThenTheFolderAndWritesItsKey) {
  const std::int64_t uid = ownUid(1);
  Config::setUid(uid);
  for (const SetterCase& c : kSetterCases) {
    SCOPED_TRACE(c.what);
    const std::uintmax_t before = logSize();
    c.call();
    EXPECT_EQ(ownLogLinesSince(before),
              (std::vector<std::string>{
                  std::string(":info kelvAudioAcquisitionConfig::") + c.logged, folderLine()}));
    EXPECT_EQ(written(uid, c.key), c.value);
  }
}

TEST_F(ConfigTest, UntilAUidIsGivenKeysGoIntoSectionZero) {
  if (Config::uid() != 0) GTEST_SKIP() << "needs a process in which no uid was set yet";
  const std::int64_t context = ownUid(2);  // a key no other test writes
  Config::setKalaok(true, context);
  EXPECT_EQ(written(0, "Kalaok-" + std::to_string(context)), "1");
}

TEST_F(ConfigTest, TheLastUidGivenNamesTheSection) {
  const std::int64_t first = ownUid(3);
  const std::int64_t second = -ownUid(4);
  Config::setUid(first);
  Config::setUid(second);
  EXPECT_EQ(Config::uid(), second);
  Config::setMicEnhance(true);
  EXPECT_EQ(written(second, "MicEnhance"), "1");
  EXPECT_EQ(written(first, "MicEnhance"), std::nullopt);

  Config::setUid(first);
  Config::setMicEnhance(false);
  EXPECT_EQ(written(first, "MicEnhance"), "0");
  EXPECT_EQ(written(second, "MicEnhance"), "1");
}

TEST_F(ConfigTest, SettingsFolderIsCreatedOnFirstUse) {
  if (windows()) GTEST_SKIP() << "Windows tests share one CSIDL_APPDATA; no fresh folder to see";
  std::filesystem::remove_all(toPath(expectedFolder()));  // this process's own data folder
  Config::setUid(ownUid(5));
  Config::setOutPutMute(false);
  EXPECT_TRUE(std::filesystem::is_directory(toPath(expectedFolder())));
  EXPECT_EQ(written(ownUid(5), "OutPutMute"), "0");
  EXPECT_EQ(Config::_getConfigFilepath(),
            expectedFolder() + platform::kPathSeparator + L"audio.config");
}

TEST_F(ConfigTest, AFailedWriteIsLoggedAsAnError) {
  if (windows()) GTEST_SKIP() << "Windows tests share one CSIDL_APPDATA; it must stay writable";
  // A file where the settings folder belongs: neither folder nor file can be made.
  const std::filesystem::path folder = toPath(expectedFolder());
  std::filesystem::remove_all(folder);  // this process's own data folder
  std::filesystem::create_directories(folder.parent_path());
  { std::ofstream(folder) << "in the way"; }
  const std::uintmax_t before = logSize();
  Config::setMicEnhance(true);
  const std::vector<std::string> lines = ownLogLinesSince(before);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], ":info kelvAudioAcquisitionConfig::setMicEnhance enable=1");
  EXPECT_EQ(lines[1], folderLine());
  EXPECT_EQ(
      lines[2].rfind(":error kelvAudioAcquisitionConfig::_writeValue key=MicEnhance failed: ", 0),
      0u)
      << lines[2];
  std::filesystem::remove(folder);
}

TEST_F(ConfigTest, SettersOnManyThreadsLoseNoKey) {
  constexpr int kThreads = 4;
  constexpr int kContextsEach = 10;
  const std::int64_t uid = ownUid(6);
  Config::setUid(uid);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kContextsEach; ++i) Config::setKalaok(i % 2 == 0, t * 100 + i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kContextsEach; ++i) {
      EXPECT_EQ(written(uid, "Kalaok-" + std::to_string(t * 100 + i)), i % 2 == 0 ? "1" : "0");
    }
  }
}

}  // namespace
