#include "diag/module_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log_reader.h"
#include "platform/files/file_system.h"
#include "platform/objects/kernel_objects.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"

namespace diag_test {
namespace {

namespace fs = std::filesystem;
using platform_test::freshWorkFolder;
using platform_test::readFile;
using platform_test::widePath;
using platform_test::writeFile;

constexpr std::uintmax_t kLimit = 10485760;

const std::string kBanner = ":info \r\n\r\n\r\n" + std::string(89, '-') + "\r\n\r\n";

void log(diag::ModuleLogger& logger, int level, std::wstring_view text) {
  logger.write(level, text, {});
}

int currentYear() {
  const std::time_t now = std::time(nullptr);
  return std::localtime(&now)->tm_year + 1900;
}

TEST(ModuleLog, LineCarriesStampMillisecondsIdsAndLevel) {
  const fs::path path = freshWorkFolder() / "AudioChatMic.dll.log";
  diag::ModuleLogger logger;
  ASSERT_TRUE(logger.open(widePath(path)));
  log(logger, 0, L"start...");
  const std::vector<LogEntry> entries = readLog(path);
  ASSERT_EQ(entries.size(), 1u);
  const LogEntry& entry = entries[0];
  const std::set<std::string> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const std::set<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  EXPECT_TRUE(days.count(entry.weekday)) << entry.weekday;
  EXPECT_TRUE(months.count(entry.month)) << entry.month;
  EXPECT_NEAR(entry.year, currentYear(), 1);
  EXPECT_EQ(entry.milliseconds, std::to_string(std::stoi(entry.milliseconds)));  // no leading 0
  EXPECT_EQ(entry.processId, platform::currentProcessId());
  EXPECT_EQ(entry.threadId, platform::currentThreadId());
  EXPECT_EQ(entry.text, ":info start...\r\n");
}

TEST(ModuleLog, LineLayoutAndCutAt4091Characters) {
  platform::LocalTime time;
  time.calendar.tm_wday = 2;
  time.calendar.tm_mon = 2;
  time.calendar.tm_mday = 5;
  time.calendar.tm_hour = 9;
  time.calendar.tm_min = 4;
  time.calendar.tm_sec = 3;
  time.calendar.tm_year = 124;
  time.milliseconds = 7;
  const std::string stamp = "Tue Mar 05 09:04:03 2024:";
  EXPECT_EQ(diag::formatLogLine(time, 12, 34, L":info start..."),
            stamp + " 7 [12] [34] :info start...\r\n");

  // After the stamp: " 7 [12] [34] " (13 characters), the text, CR LF.
  const auto afterStamp = [&](const std::wstring& text) {
    return platform::fromUtf8(diag::formatLogLine(time, 12, 34, text).substr(stamp.size()));
  };
  const std::wstring fits(4091 - 13 - 2, L'a');
  EXPECT_EQ(afterStamp(fits), L" 7 [12] [34] " + fits + L"\r\n");
  EXPECT_EQ(afterStamp(fits + L"b"), L" 7 [12] [34] " + fits + L"b\r");  // LF lost
  const std::wstring cut = afterStamp(std::wstring(6000, L'中'));
  EXPECT_EQ(cut.size(), 4091u);  // characters, not bytes
  EXPECT_EQ(cut.back(), L'中');
}

// The line is the UTF-8 of its wide text, also where the cut at 4,091
// characters falls inside a character of several bytes or a surrogate pair.
TEST(ModuleLog, ALineIsItsWideTextInUtf8CutAnywhere) {
  platform::LocalTime time;
  time.calendar.tm_wday = 6;
  time.calendar.tm_mon = 11;
  time.calendar.tm_mday = 31;
  time.calendar.tm_hour = 23;
  time.calendar.tm_min = 59;
  time.calendar.tm_sec = 59;
  time.calendar.tm_year = 99;
  time.milliseconds = 999;
  const std::string stamp = "Sat Dec 31 23:59:59 1999:";
  std::wstring beyondBmp;  // U+1F600: two characters in UTF-16, one in UTF-32
  if (sizeof(wchar_t) == 2) {
    beyondBmp = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  } else {
    beyondBmp = {static_cast<wchar_t>(0x1F600)};
  }
  std::wstring pairs;
  while (pairs.size() < 4200) pairs += beyondBmp;
  const std::wstring lone(1, static_cast<wchar_t>(0xD800));
  const std::vector<std::wstring> texts = {L":info start...",
                                           std::wstring(4100, L'中'),
                                           pairs,
                                           L"x" + pairs,
                                           L"é" + lone + L"z" + lone,
                                           std::wstring(4075, L'a') + lone,
                                           std::wstring(4076, L'a') + lone,
                                           std::wstring(4074, L'a') + beyondBmp + L"b"};
  for (const std::wstring& text : texts) {
    const std::wstring rest = (L" 999 [-1] [2147483647] " + text + L"\r\n").substr(0, 4091);
    EXPECT_EQ(diag::formatLogLine(time, 0xFFFFFFFFu, 0x7FFFFFFFu, text),
              stamp + platform::toUtf8(rest))
        << "text of " << text.size() << " characters";
  }
}

// Calendar fields out of their range stay within the stamp: a name
// becomes '?', a two-digit field "00".
TEST(ModuleLog, StampFieldsOutOfRange) {
  platform::LocalTime time;
  time.calendar.tm_wday = 7;
  time.calendar.tm_mon = -1;
  time.calendar.tm_mday = 100;
  time.calendar.tm_hour = -1;
  time.calendar.tm_min = 60;
  time.calendar.tm_sec = 61;
  time.calendar.tm_year = 2147483647;
  EXPECT_EQ(diag::formatLogLine(time, 1, 2, L"m"), "? ? 00 00:60:61 2147485547: 0 [1] [2] m\r\n");
}

// Lines written over a few seconds carry the local time they were written
// at: the stamp made once a second is never one of another second.
TEST(ModuleLog, StampsFollowTheClockAcrossSeconds) {
  const fs::path path = freshWorkFolder() / "AudioChatMic.dll.log";
  diag::ModuleLogger logger;
  ASSERT_TRUE(logger.open(widePath(path)));
  using Clock = std::chrono::system_clock;
  const auto millisecondsNow = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
  };
  std::vector<std::pair<long long, long long>> windows;  // before and after each line
  const long long start = millisecondsNow();
  while (millisecondsNow() - start < 2500) {
    const long long before = millisecondsNow();
    log(logger, 0, L"tick");
    windows.emplace_back(before, millisecondsNow());
    platform::sleepMs(7);
  }
  const std::vector<LogEntry> entries = readLog(path);
  ASSERT_EQ(entries.size(), windows.size());
  std::set<std::string> seconds;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::tm calendar{};
    char weekday[4] = {};
    char month[4] = {};
    const std::string& line = entries[i].stamp;
    ASSERT_EQ(
        std::sscanf(line.c_str(), "%3s %3s %d %d:%d:%d %d:", weekday, month, &calendar.tm_mday,
                    &calendar.tm_hour, &calendar.tm_min, &calendar.tm_sec, &calendar.tm_year),
        7)
        << line;
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    calendar.tm_mon = static_cast<int>(months.find(month) / 3);
    calendar.tm_year -= 1900;
    calendar.tm_isdst = -1;
    const long long written =
        static_cast<long long>(std::mktime(&calendar)) * 1000 + std::stoi(entries[i].milliseconds);
    // Windows reads the local time from a clock of 10 to 16 ms steps.
    EXPECT_GE(written, windows[i].first - 20) << line;
    EXPECT_LE(written, windows[i].second + 20) << line;
    seconds.insert(line);
  }
  EXPECT_GE(seconds.size(), 2u);
}

TEST(ModuleLog, ACutLineHasNoEndAndTheNextFollowsOnIt) {
  const fs::path path = freshWorkFolder() / "AudioChatMic.dll.log";
  diag::ModuleLogger logger;
  ASSERT_TRUE(logger.open(widePath(path)));
  log(logger, 0, std::wstring(5000, L'x'));
  log(logger, 0, L"next");
  const std::string bytes = readFile(path);
  const std::vector<LogEntry> entries = parseLog(bytes);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].afterStamp.size(), 4091u);
  EXPECT_EQ(entries[0].afterStamp.back(), 'x');
  EXPECT_EQ(entries[1].text, ":info next\r\n");
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1);
}

TEST(ModuleLog, EveryLevelHasItsPrefixAndOthersAreInfo) {
  const fs::path path = freshWorkFolder() / "AudioChatMic.dll.log";
  diag::ModuleLogger logger;
  ASSERT_TRUE(logger.open(widePath(path)));
  const std::vector<std::pair<int, std::string>> cases = {
      {0, ":info "},  {1, ":warning "}, {2, ":error "}, {3, ":fatal "},
      {4, ":debug "}, {7, ":info "},    {5, ":info "},  {-1, ":info "}};
  for (const auto& [level, prefix] : cases) log(logger, level, L"m");
  const std::vector<LogEntry> entries = readLog(path);
  ASSERT_EQ(entries.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(entries[i].text, cases[i].second + "m\r\n") << "level " << cases[i].first;
  }
}

TEST(ModuleLog, TextIsUtf8WithoutByteOrderMark) {
  const fs::path path = freshWorkFolder() / "AudioChatMic.dll.log";
  diag::ModuleLogger logger;
  ASSERT_TRUE(logger.open(widePath(path)));
  const std::string narrow = "心跳";
  const diag::PackedFormatArgs args(L"采集", narrow);
  logger.write(2, L"pkr-Audio: 重启 %s %s", args.args());
  const std::string bytes = readFile(path);
  ASSERT_FALSE(bytes.empty());
  EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
  const std::vector<LogEntry> entries = parseLog(bytes);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text,
            ":error pkr-Audio: "
            "\xE9\x87\x8D\xE5\x90\xAF \xE9\x87\x87\xE9\x9B\x86 \xE5\xBF\x83\xE8\xB7\xB3\r\n");
}

TEST(ModuleLog, NothingIsWrittenBeforeOpenOrAfterAFailedOpen) {
  const fs::path work = freshWorkFolder();
  diag::ModuleLogger logger;
  log(logger, 0, L"before open");
  EXPECT_FALSE(logger.isOpen());
  writeFile(work / "file", "x");  // a file where the folder would have to be
  EXPECT_FALSE(logger.open(widePath(work / "file" / "AudioChatMic.dll.log")));
  EXPECT_FALSE(logger.isOpen());
  log(logger, 0, L"after a failed open");
  EXPECT_EQ(readFile(work / "file"), "x");

  ASSERT_TRUE(logger.open(widePath(work / "a.log")));
  EXPECT_FALSE(logger.open(widePath(work / "b.log")));  // one log per logger
  log(logger, 0, L"kept");
  EXPECT_FALSE(fs::exists(work / "b.log"));
  logger.close();
  log(logger, 0, L"after close");
  const std::vector<LogEntry> entries = readLog(work / "a.log");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, ":info kept\r\n");
}

TEST(ModuleLog, AnOversizeFileIsRotatedBeforeTheBanner) {
  const fs::path folder = freshWorkFolder() / "log";
  fs::create_directories(folder);
  const fs::path path = folder / "AudioChatMic.dll.log";
  appendAsAnotherWriter(path, kLimit + 1, 'o');
  diag::ModuleLogger logger;
  ASSERT_TRUE(diag::openModuleLog(logger, widePath(folder)));
  EXPECT_EQ(fs::file_size(folder / "AudioChatMic.dll.log.bk"), kLimit + 1);
  const std::vector<LogEntry> entries = readLog(path);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, kBanner);
  EXPECT_EQ(entries[1].text, ":info start...\r\n");
}

TEST(ModuleLog, ExactlyTheLimitStaysTheNextLineRotates) {
  const fs::path folder = freshWorkFolder();
  const fs::path path = folder / "AudioChatMic.dll.log";
  appendAsAnotherWriter(path, kLimit, 'o');
  diag::ModuleLogger logger;
  ASSERT_TRUE(logger.open(widePath(path)));
  EXPECT_FALSE(fs::exists(folder / "AudioChatMic.dll.log.bk"));
  EXPECT_EQ(fs::file_size(path), kLimit);
  log(logger, 0, L"over the limit");
  const std::string backup = readFile(folder / "AudioChatMic.dll.log.bk");
  EXPECT_GT(backup.size(), kLimit);
  EXPECT_EQ(backup.substr(backup.size() - 22), ":info over the limit\r\n");
  EXPECT_EQ(fs::file_size(path), 0u);  // a new, empty file
  log(logger, 0, L"fresh");
  EXPECT_EQ(readLog(path).at(0).text, ":info fresh\r\n");
}

// Fills the file through filler, as another writer of the module would, to
// between 200 bytes below the limit and the limit.
void fillAsAnotherModuleWriter(diag::ModuleLogger& filler, const fs::path& path, char fill) {
  for (std::uintmax_t size = fs::file_size(path); size < kLimit - 200; size = fs::file_size(path)) {
    // Stamp, milliseconds, ids, prefix and line end take under 100 bytes.
    const auto text = static_cast<std::size_t>(std::min<std::uintmax_t>(4000, kLimit - size - 100));
    log(filler, 0, std::wstring(text, static_cast<wchar_t>(fill)));
  }
}

TEST(ModuleLog, TheThirdRotationStillKeepsTwoBackups) {
  const fs::path folder = freshWorkFolder();
  const fs::path path = folder / "AudioChatMic.dll.log";
  diag::ModuleLogger logger;
  diag::ModuleLogger filler;  // another writer: its lines count towards the limit too
  ASSERT_TRUE(logger.open(widePath(path)));
  ASSERT_TRUE(filler.open(widePath(path)));
  for (const char round : {'1', '2', '3'}) {
    fillAsAnotherModuleWriter(filler, path, round);
    // 200 bytes and more: this line takes the file over the limit.
    log(logger, 0, std::wstring(200, L'r') + L" round " + static_cast<wchar_t>(round));
  }
  std::set<std::string> names;
  for (const auto& file : fs::directory_iterator(folder))
    names.insert(file.path().filename().string());
  // Beside them only the lock that every writer takes around a rotation.
  EXPECT_EQ(names,
            (std::set<std::string>{"AudioChatMic.dll.log", "AudioChatMic.dll.log.bk",
                                   "AudioChatMic.dll.log.bk.bk", "AudioChatMic.dll.log.lock"}));
  const std::vector<LogEntry> older = readLog(folder / "AudioChatMic.dll.log.bk.bk");
  const std::vector<LogEntry> previous = readLog(folder / "AudioChatMic.dll.log.bk");
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(previous.empty());
  EXPECT_EQ(older.front().text.substr(0, 9), ":info 222");
  EXPECT_EQ(older.back().text.substr(older.back().text.size() - 9), "round 2\r\n");
  EXPECT_EQ(previous.front().text.substr(0, 9), ":info 333");
  EXPECT_EQ(previous.back().text.substr(previous.back().text.size() - 9), "round 3\r\n");
  EXPECT_EQ(fs::file_size(path), 0u);
}

// Lines of a writer that does not count (another program appending, a
// build of the module before the count) reach the count when the file is
// looked at: at the first line in a new second at the latest.
TEST(ModuleLog, AWriterThatDoesNotCountIsSeenWithinASecond) {
  const fs::path folder = freshWorkFolder();
  const fs::path path = folder / "AudioChatMic.dll.log";
  diag::ModuleLogger logger;
  ASSERT_TRUE(logger.open(widePath(path)));
  log(logger, 0, L"before");
  appendAsAnotherWriter(path, kLimit, 'o');
  waitForTheNextSecond();
  log(logger, 0, L"over the limit");
  const std::vector<LogEntry> moved = parseLog(readFile(folder / "AudioChatMic.dll.log.bk"));
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].text.substr(0, 14), ":info before\r\n");
  EXPECT_EQ(moved[1].text, ":info over the limit\r\n");
  EXPECT_EQ(fs::file_size(path), 0u);
}

// When the full file cannot be moved away (here a folder named like the
// backup is in the way), it is appended to, never emptied.
TEST(ModuleLog, AFailedRotationLosesNoLines) {
  const fs::path folder = freshWorkFolder();
  const fs::path path = folder / "AudioChatMic.dll.log";
  fs::create_directories(folder / "AudioChatMic.dll.log.bk" / "in the way");
  diag::ModuleLogger logger;
  ASSERT_TRUE(logger.open(widePath(path)));
  log(logger, 0, L"first");
  appendAsAnotherWriter(path, kLimit, 'f');
  log(logger, 0, L"second");
  log(logger, 0, L"third");
  const std::string bytes = readFile(path);
  const std::size_t fill = bytes.find(std::string(64, 'f'));
  ASSERT_NE(fill, std::string::npos);
  const std::vector<LogEntry> before = parseLog(bytes.substr(0, fill));
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].text, ":info first\r\n");
  EXPECT_EQ(bytes.find_first_not_of('f', fill), fill + kLimit);
  const std::vector<LogEntry> after = parseLog(bytes.substr(fill + kLimit));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].text, ":info second\r\n");
  EXPECT_EQ(after[1].text, ":info third\r\n");
  EXPECT_TRUE(fs::is_directory(folder / "AudioChatMic.dll.log.bk" / "in the way"));
}

// Threads write through one logger, or through two loggers on one file
// that stand for two processes; every line arrives whole, in order.
void writeFromThreads(const fs::path& path, diag::ModuleLogger& first, diag::ModuleLogger& second) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::wstring payload(300, L'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      diag::ModuleLogger& logger = t % 2 == 0 ? first : second;
      for (int line = 0; line < kLines; ++line) {
        const diag::PackedFormatArgs<int, int, std::wstring> args(t, line, payload);
        logger.write(0, L"thread=%d line=%d %s", args.args());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<LogEntry> entries = readLog(path);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  const std::string tail = " " + std::string(300, 'p') + "\r\n";
  for (const LogEntry& entry : entries) {
    int t = -1;
    int line = -1;
    ASSERT_EQ(std::sscanf(entry.text.c_str(), ":info thread=%d line=%d", &t, &line), 2)
        << entry.text;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(line, next[static_cast<std::size_t>(t)]++);
    EXPECT_EQ(entry.text,
              ":info thread=" + std::to_string(t) + " line=" + std::to_string(line) + tail);
  }
}

TEST(ModuleLog, LinesFromManyThreadsNeverInterleave) {
  const fs::path path = freshWorkFolder() / "AudioChatMic.dll.log";
  diag::ModuleLogger logger;
  ASSERT_TRUE(logger.open(widePath(path)));
  writeFromThreads(path, logger, logger);
}

// Wine, where the Windows build is tested, does not append atomically
// through two handles; Linux (O_APPEND) and Windows (FILE_APPEND_DATA) do.
TEST(ModuleLog, LinesFromTwoProcessesNeverInterleave) {
  if (platform::kPathSeparator != L'/') GTEST_SKIP() << "not atomic under Wine";
  const fs::path path = freshWorkFolder() / "AudioChatMic.dll.log";
  diag::ModuleLogger first;
  diag::ModuleLogger second;
  ASSERT_TRUE(first.open(widePath(path)));
  ASSERT_TRUE(second.open(widePath(path)));
  writeFromThreads(path, first, second);
}

TEST(ModuleLog, CloseWaitsForLinesInProgress) {
  const fs::path path = freshWorkFolder() / "AudioChatMic.dll.log";
  diag::ModuleLogger logger;
  ASSERT_TRUE(logger.open(widePath(path)));
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        log(logger, 0, L"busy");
        written.fetch_add(1);
      }
    });
  }
  while (written.load() < 200) std::this_thread::yield();
  logger.close();  // lines keep coming from the threads meanwhile
  const std::string atClose = readFile(path);
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(readFile(path), atClose);  // nothing after close
  for (const LogEntry& entry : parseLog(atClose)) EXPECT_EQ(entry.text, ":info busy\r\n");
}

// After a rotation that could not move the file away, the next lines do not
// try again (each try costs a rename, 4.7 times a line) until the delay has
// passed; then one does.
TEST(ModuleLog, AFailedRotationIsTriedAgainOnlyAfterTheDelay) {
  const fs::path folder = freshWorkFolder();
  const fs::path path = folder / "AudioChatMic.dll.log";
  const fs::path obstacle = folder / "AudioChatMic.dll.log.bk";
  fs::create_directories(obstacle / "in the way");
  constexpr auto kDelay = std::chrono::milliseconds(400);
  diag::ModuleLogger logger;
  ASSERT_TRUE(logger.open(widePath(path), kDelay));
  appendAsAnotherWriter(path, kLimit, 'f');
  const auto failedAt = std::chrono::steady_clock::now();
  log(logger, 0, L"fails to rotate");
  fs::remove_all(obstacle);  // the way is free, but the next lines do not look
  log(logger, 0, L"not retried");
  const bool withinDelay = std::chrono::steady_clock::now() - failedAt < kDelay;
  if (withinDelay) {
    EXPECT_FALSE(fs::exists(obstacle));
    EXPECT_GT(fs::file_size(path), kLimit);
  }
  std::this_thread::sleep_until(failedAt + kDelay + std::chrono::milliseconds(50));
  log(logger, 0, L"retried");
  ASSERT_TRUE(fs::is_regular_file(obstacle));
  const std::string backup = readFile(obstacle);
  const std::vector<LogEntry> moved = parseLog(backup.substr(kLimit));
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[2].text, ":info retried\r\n");
  EXPECT_EQ(fs::file_size(path), 0u);
  if (!withinDelay) GTEST_SKIP() << "the machine was too slow to see the delay";
}

// Two loggers stand for two processes on one file. When one has rotated the
// file, the other's next line goes into the new log, not into ".bk",
// wherever the file stood and however little time has passed: the rotation
// is counted in what the writers share. The new log is never rotated away
// again and no line is lost.
TEST(ModuleLog, AFileRotatedAwayByAnotherWriterIsOpenedAgain) {
  struct Case {
    const char* what;
    std::uintmax_t fillBeforeOthersLine;  // written by a third writer
    bool newSecond;                       // a second passes before the rotation
  };
  const Case cases[] = {
      {"near the limit", kLimit - 1000, false},
      {"first line in a second", 0, true},
      {"far from the limit within one second", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = freshWorkFolder() / c.what;
    fs::create_directories(folder);
    const fs::path path = folder / "AudioChatMic.dll.log";
    diag::ModuleLogger rotating;
    diag::ModuleLogger other;
    ASSERT_TRUE(rotating.open(widePath(path)));
    ASSERT_TRUE(other.open(widePath(path)));
    appendAsAnotherWriter(path, c.fillBeforeOthersLine, 'o');
    log(other, 0, L"before");
    if (c.newSecond) waitForTheNextSecond();
    appendAsAnotherWriter(path, kLimit - fs::file_size(path) + 1, 'o');
    log(rotating, 0, L"rotates");
    log(other, 0, L"after the rotation");
    log(other, 0, L"later");
    const std::string backup = readFile(folder / "AudioChatMic.dll.log.bk");
    EXPECT_FALSE(fs::exists(folder / "AudioChatMic.dll.log.bk.bk"));
    std::vector<std::string> texts;  // each up to its line end: the other writer's fill follows
    const auto lineOf = [](const LogEntry& entry) {
      return entry.text.substr(0, entry.text.find("\r\n") + 2);
    };
    for (const LogEntry& entry : parseLog(backup)) texts.push_back(lineOf(entry));
    for (const LogEntry& entry : readLog(path)) texts.push_back(lineOf(entry));
    EXPECT_EQ(texts, (std::vector<std::string>{":info before\r\n", ":info rotates\r\n",
                                               ":info after the rotation\r\n", ":info later\r\n"}));
    const std::vector<LogEntry> current = readLog(path);
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[0].text, ":info after the rotation\r\n");
    EXPECT_EQ(current[1].text, ":info later\r\n");
  }
}

std::wstring logWriterExecutable() {
  const std::wstring self = platform::hostExecutablePath();
  return self.substr(0, self.find_last_of(L"\\/") + 1) + platform::fromUtf8(LOG_WRITER_FILE);
}

// The lines of one writer, by tag, in the order they are in the file.
std::map<std::string, std::vector<int>> linesByTag(const std::vector<LogEntry>& entries,
                                                   std::size_t& foreign) {
  std::map<std::string, std::vector<int>> lines;
  const std::string tail = " " + std::string(60, 'p') + "\r\n";
  for (const LogEntry& entry : entries) {
    char tag[16] = {};
    int line = -1;
    if (std::sscanf(entry.text.c_str(), ":info tag=%15s line=%d", tag, &line) != 2 ||
        entry.text != ":info tag=" + std::string(tag) + " line=" + std::to_string(line) + tail) {
      ++foreign;
      continue;
    }
    lines[tag].push_back(line);
  }
  return lines;
}

// Real processes, as on a user's machine with two clients: the log is just
// under the limit and two writers start 3,000 lines each at one moment.
// Exactly one of them rotates; the old log arrives whole in ".bk", and every
// line of both is kept, in its writer's order.
TEST(ModuleLogProcesses, TwoProcessesRotatingAtOnceKeepTheOldLogAndEveryLine) {
  constexpr int kRounds = 3;
  constexpr int kLines = 3000;
  const fs::path base = freshWorkFolder();
  ASSERT_EQ(widePath(base).find(L' '), std::wstring::npos) << "the child splits on spaces";
  std::string old;
  for (int line = 0; old.size() < kLimit - 3000; ++line) {
    old += "old line " + std::to_string(line) + "\r\n";
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path folder = base / std::to_string(round);
    fs::create_directories(folder);
    const fs::path path = folder / "AudioChatMic.dll.log";
    writeFile(path, old);
    const fs::path gate = folder / "gate";
    std::vector<platform::ProcessInformation> children;
    for (const char* tag : {"a", "b"}) {
      const std::wstring executable = logWriterExecutable();
      const std::wstring commandLine = executable + L" " + widePath(path) + L" " +
                                       platform::fromUtf8(tag) + L" " + std::to_wstring(kLines) +
                                       L" " + widePath(gate);
      platform::ProcessInformation child;
      std::uint32_t error = 0;
      ASSERT_TRUE(platform::createProcess(executable, commandLine, widePath(folder), child, error))
          << "error " << error;
      children.push_back(child);
    }
    writeFile(gate, "go");
    for (platform::ProcessInformation& child : children) {
      EXPECT_EQ(platform::waitForSingleObject(child.process, 60000), platform::kWaitObject0);
      platform::closeHandle(child.thread);
      platform::closeHandle(child.process);
    }
    const std::string backup = readFile(folder / "AudioChatMic.dll.log.bk");
    EXPECT_FALSE(fs::exists(folder / "AudioChatMic.dll.log.bk.bk"));
    ASSERT_GE(backup.size(), old.size());
    EXPECT_TRUE(backup.compare(0, old.size(), old) == 0) << "the old log is not whole in .bk";
    std::vector<LogEntry> entries = parseLog(backup.substr(old.size()));
    const std::vector<LogEntry> current = readLog(path);
    entries.insert(entries.end(), current.begin(), current.end());
    // Wine (not Windows) loses and tears lines that two processes append at
    // once, rotation or not; there only the rotation itself is checked.
    if (!platform_test::onPosix()) continue;
    std::size_t foreign = 0;
    const std::map<std::string, std::vector<int>> lines = linesByTag(entries, foreign);
    EXPECT_EQ(foreign, 0u);
    std::vector<int> expected(kLines);
    for (int line = 0; line < kLines; ++line) expected[static_cast<std::size_t>(line)] = line;
    for (const char* tag : {"a", "b"}) {
      const auto found = lines.find(tag);
      ASSERT_NE(found, lines.end()) << tag;
      EXPECT_EQ(found->second, expected) << "writer " << tag << " lost or reordered lines";
    }
  }
}

}  // namespace
}  // namespace diag_test
