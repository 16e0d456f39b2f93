// Linux only: what a hostile or unlucky machine puts at the log path (a
// FIFO, links, a folder), and a disk that fills up in the middle of a line.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "diag/module_log.h"
#include "log_reader.h"
#include "platform/objects/kernel_objects.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"

namespace diag_test {
namespace {

namespace fs = std::filesystem;
using platform_test::freshWorkFolder;
using platform_test::readFile;
using platform_test::widePath;
using platform_test::writeFile;

constexpr std::uintmax_t kLimit = 10485760;

void log(diag::ModuleLogger& logger, std::wstring_view text) { logger.write(0, text, {}); }

// A FIFO at the log path used to hang the first factory call for ever; a
// link would have been followed. Neither is a log: nothing is logged, as
// when there is no application data folder.
TEST(ModuleLogFiles, ALogPathThatIsNoRegularFileLogsNothing) {
  const fs::path base = freshWorkFolder();
  const fs::path outside = base / "outside";
  fs::create_directories(outside);
  writeFile(outside / "victim", "v");
  int reader = -1;
  struct Case {
    const char* what;
    std::function<void(const fs::path& log)> plant;
  };
  const std::vector<Case> cases = {
      {"fifo without a reader",
       [](const fs::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
      {"fifo with a reader",
       [&](const fs::path& log) {
         ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
         reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(reader, 0);
       }},
      {"link to a file", [&](const fs::path& log) { fs::create_symlink(outside / "victim", log); }},
      {"dangling link", [&](const fs::path& log) { fs::create_symlink(outside / "made", log); }},
      {"folder", [](const fs::path& log) { fs::create_directories(log / "inside"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = base / c.what;
    fs::create_directories(folder);
    c.plant(folder / "AudioChatMic.dll.log");
    diag::ModuleLogger logger;
    EXPECT_FALSE(diag::openModuleLog(logger, widePath(folder)));
    EXPECT_FALSE(logger.isOpen());
    logger.write(0, L"dropped", {});
  }
  if (reader >= 0) {
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0);  // nothing was written into the FIFO
    ::close(reader);
  }
  EXPECT_EQ(readFile(outside / "victim"), "v");
  EXPECT_FALSE(fs::exists(outside / "made"));
}

// Sets a file size limit for the test's process (a disk that is full at that
// size: writes beyond it are cut short, then fail) and takes it away again.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  [[nodiscard]] bool set() const { return set_; }

 private:
  rlimit saved_{};
  sighandler_t previousHandler_ = SIG_DFL;
  bool set_ = false;
};

// A full disk cuts a line short; the piece is cut off again, so the file
// holds whole lines only and a later line (after space was freed) starts
// on a line of its own.
TEST(ModuleLogFiles, AFullDiskLeavesOnlyWholeLines) {
  const fs::path path = freshWorkFolder() / "AudioChatMic.dll.log";
  diag::ModuleLogger logger;
  ASSERT_TRUE(logger.open(widePath(path)));
  const std::wstring payload(50, L'x');
  logger.write(0, L"before", {});
  const auto before = fs::file_size(path);
  {
    const FileSizeLimit full(before + 1000);
    ASSERT_TRUE(full.set());
    for (int line = 0; line < 40; ++line) {
      const diag::PackedFormatArgs<int, std::wstring> args(line, payload);
      logger.write(0, L"line=%d %s", args.args());
    }
  }
  const auto atFull = fs::file_size(path);
  EXPECT_LE(atFull, before + 1000);
  EXPECT_GT(atFull, before + 1000 - 150);  // lines went in until one did not fit
  logger.write(0, L"after", {});
  const std::string bytes = readFile(path);
  const std::vector<LogEntry> entries = parseLog(bytes);
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries.front().text, ":info before\r\n");
  EXPECT_EQ(entries.back().text, ":info after\r\n");
  for (std::size_t i = 1; i + 1 < entries.size(); ++i) {
    EXPECT_EQ(entries[i].text,
              ":info line=" + std::to_string(i - 1) + " " + std::string(50, 'x') + "\r\n");
  }
  EXPECT_EQ(bytes.size(), atFull + entries.back().stamp.size() + entries.back().afterStamp.size());
}

// Points this process's named objects at a directory they cannot trust
// (mode 0777): every named object is then null. Returns the runtime folder,
// which holds that directory, or an empty string if it could not be made.
std::string untrustedObjectDirectory() {
  char pattern[] = "/tmp/acm-log-xdg-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return {};
  const std::string runtime = pattern;
  const std::string objects = runtime + "/audiochatmic";
  if (::mkdir(objects.c_str(), 0700) != 0 || ::chmod(objects.c_str(), 0777) != 0) return {};
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  return runtime;
}

// Without named objects the writers of one file share no counts: each
// counts its own lines and learns of the others' lines and rotations when
// it looks at the file, at its first line in a new second. No line is lost
// meanwhile, and each writer's stay in its order.
TEST(ModuleLogFiles, WithoutNamedObjectsAnotherWritersRotationIsFoundWithinASecond) {
  const std::string runtime = untrustedObjectDirectory();
  ASSERT_FALSE(runtime.empty());
  const fs::path folder = freshWorkFolder();
  const fs::path path = folder / "AudioChatMic.dll.log";
  ASSERT_EQ(platform::createFileMapping(diag::logCountersName(widePath(path)), 16), nullptr);
  diag::ModuleLogger rotating;
  diag::ModuleLogger other;
  ASSERT_TRUE(rotating.open(widePath(path)));
  ASSERT_TRUE(other.open(widePath(path)));
  log(other, L"before");
  appendAsAnotherWriter(path, kLimit, 'o');
  log(rotating, L"rotates");  // its first line: it looks, and rotates
  log(other, L"soon after");  // in ".bk" within the same second
  waitForTheNextSecond();
  log(other, L"a second later");
  std::vector<std::string> texts;
  const auto lineOf = [](const LogEntry& entry) {
    return entry.text.substr(0, entry.text.find("\r\n") + 2);
  };
  for (const LogEntry& entry : readLog(folder / "AudioChatMic.dll.log.bk")) {
    texts.push_back(lineOf(entry));
  }
  const std::vector<LogEntry> current = readLog(path);
  for (const LogEntry& entry : current) texts.push_back(lineOf(entry));
  fs::remove_all(runtime);
  EXPECT_EQ(texts, (std::vector<std::string>{":info before\r\n", ":info rotates\r\n",
                                             ":info soon after\r\n", ":info a second later\r\n"}));
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current.back().text, ":info a second later\r\n");
  EXPECT_LT(fs::file_size(path), 1000u);
}

// When the object directory cannot be used, every channel is null; the
// module's log says once why, naming the directory.
TEST(ModuleLogStartupObjects, AnUnusableObjectDirectoryIsAnErrorLineOnce) {
  const std::string runtime = untrustedObjectDirectory();
  ASSERT_FALSE(runtime.empty());
  const std::string objects = runtime + "/audiochatmic";
  // A data folder of its own: the start-up test of this suite, which may run
  // at the same time, owns the suite's one.
  const std::string data = runtime + "/data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  diag::startModuleLog();
  ASSERT_TRUE(diag::ModuleLogger::instance()->isOpen());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(platform::createEvent(L"AUDIO_SAMPLE_ACTION_REQUESTSignal"), nullptr);
  }
  const fs::path log = fs::path(platform::toUtf8(diag::moduleLogFolder())) / "AudioChatMic.dll.log";
  std::vector<std::string> errors;
  for (const LogEntry& entry : readLog(log)) {
    if (entry.processId == platform::currentProcessId() && entry.text.rfind(":error ", 0) == 0) {
      errors.push_back(entry.text);
    }
  }
  fs::remove_all(runtime);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], ":error named objects unavailable: object directory " + objects +
                           " has mode 0777, which lets group or others in (0700 is needed)\r\n");
}

}  // namespace
}  // namespace diag_test
