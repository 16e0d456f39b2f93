// Linux only: what a hostile or unlucky folder puts where the settings file
// or its lock should be — a FIFO, symbolic links (kept by users who hold
// their settings in a folder of their own), dangling links, links into
// another user's folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/profile.h"
#include "platform/text/wide_text.h"
#include "support/ini_reader.h"
#include "support/work_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::ProfileWriteResult;
using platform_test::widePath;
using settings_test::readBytes;

constexpr uid_t kStranger = 4321;  // a uid that owns nothing here

void writeBytes(const fs::path& path, const std::string& bytes) {
  platform_test::writeFile(path, bytes);
}

ProfileWriteResult writeKey(const fs::path& file) {
  return platform::writePrivateProfileString("S", "k", "2", widePath(file));
}

// Every entry of a folder but the lock file, so that "nothing else was
// made" can be checked.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "audio.config.lock") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A FIFO at the file must not hang the writer while it holds the lock that
// every other writer waits for: it is refused at once and left alone.
TEST(ProfileFilesTest, AFifoAtTheFileIsRefusedWithoutWaiting) {
  const fs::path folder = platform_test::freshWorkFolder();
  const fs::path file = folder / "audio.config";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const ProfileWriteResult result = writeKey(file);  // hung for ever before
  EXPECT_EQ(result.status, ProfileWriteResult::Status::failed);
  EXPECT_NE(platform::toUtf8(result.error).find("not a regular file"), std::string::npos)
      << platform::toUtf8(result.error);
  EXPECT_TRUE(fs::is_fifo(file));
  EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"audio.config"});
}

// The lock file is opened without following a link and without blocking:
// a dangling link there must not create its target outside the folder, and
// a FIFO must not hang the writer.
TEST(ProfileFilesTest, ALockFileThatIsNoRegularFileOfOursIsRefused) {
  const fs::path folder = platform_test::freshWorkFolder();
  const fs::path outside = folder / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* what;
    std::function<void(const fs::path& lock)> plant;
  };
  const std::vector<Case> cases = {
      {"dangling link", [&](const fs::path& lock) { fs::create_symlink(outside / "made", lock); }},
      {"link to a file",
       [&](const fs::path& lock) {
         writeBytes(outside / "victim", "v");
         fs::create_symlink(outside / "victim", lock);
       }},
      {"fifo", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"folder", [](const fs::path& lock) { fs::create_directories(lock); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path settings = folder / c.what;
    fs::create_directories(settings);
    const fs::path file = settings / "audio.config";
    writeBytes(file, "[S]\r\nk=1\r\n");
    c.plant(settings / "audio.config.lock");
    EXPECT_EQ(writeKey(file).status, ProfileWriteResult::Status::failed);
    EXPECT_EQ(readBytes(file), "[S]\r\nk=1\r\n");
    EXPECT_FALSE(fs::exists(outside / "made"));
  }
  EXPECT_EQ(readBytes(outside / "victim"), "v");
}

// A linked file stays linked: the copy, the change and the rename happen
// beside the target, which gets the new contents.
TEST(ProfileFilesTest, ALinkedFileIsWrittenThroughItsLinkWhichStays) {
  const fs::path base = platform_test::freshWorkFolder();
  const fs::path store = base / "store";
  const fs::path settings = base / "settings";
  fs::create_directories(store);
  fs::create_directories(settings);
  struct Case {
    const char* what;
    fs::path linkTo;  // as written into the link
    fs::path target;  // the file that must change
  };
  writeBytes(store / "chained", "[S]\r\nk=1\r\n");
  fs::create_symlink(store / "chained", store / "middle");
  const std::vector<Case> cases = {
      {"absolute", store / "absolute", store / "absolute"},
      {"relative", fs::path("..") / "store" / "relative", store / "relative"},
      {"chain of two links", store / "middle", store / "chained"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!fs::exists(c.target)) writeBytes(c.target, "[S]\r\nk=1\r\n");
    ::chmod(c.target.c_str(), 0640);
    const fs::path file = settings / "audio.config";
    fs::remove(file);
    fs::create_symlink(c.linkTo, file);
    const ProfileWriteResult result = writeKey(file);
    ASSERT_TRUE(result.ok()) << platform::toUtf8(result.error);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), c.linkTo);
    EXPECT_EQ(readBytes(c.target), "[S]\r\nk=2\r\n");
    EXPECT_EQ(fs::status(c.target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(c.target.string() + ".tmp"));
    EXPECT_EQ(entriesOf(settings), std::vector<std::string>{"audio.config"});
  }
  EXPECT_TRUE(fs::is_symlink(store / "middle"));
}

// Links that would make the writer create or replace files where it has no
// business are refused, and nothing is made or changed.
TEST(ProfileFilesTest, DanglingLinksAndLinksIntoAnotherUsersFolderAreRefused) {
  const fs::path base = platform_test::freshWorkFolder();
  const fs::path settings = base / "settings";
  const fs::path foreign = base / "foreign";
  fs::create_directories(settings);
  fs::create_directories(foreign);
  writeBytes(foreign / "audio.config", "[S]\r\nk=1\r\n");
  const bool canGiveAway = ::chown(foreign.c_str(), kStranger, kStranger) == 0;
  ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
  fs::create_directories(base / "folder");
  struct Case {
    const char* what;
    fs::path linkTo;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"dangling", base / "missing" / "audio.config", "missing"},
      {"dangling in an existing folder", base / "absent.config", "missing"},
      {"to a FIFO", base / "fifo", "not a regular file"},
      {"to a folder", base / "folder", "not a regular file"},
  };
  if (canGiveAway)
    cases.push_back({"into another user's folder", foreign / "audio.config", "another user"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = settings / "audio.config";
    fs::remove(file);
    fs::create_symlink(c.linkTo, file);
    const ProfileWriteResult result = writeKey(file);
    EXPECT_EQ(result.status, ProfileWriteResult::Status::failed);
    EXPECT_NE(platform::toUtf8(result.error).find(c.reason), std::string::npos)
        << platform::toUtf8(result.error);
    EXPECT_EQ(fs::read_symlink(file), c.linkTo);
    EXPECT_EQ(entriesOf(settings), std::vector<std::string>{"audio.config"});
  }
  EXPECT_FALSE(fs::exists(base / "missing"));
  EXPECT_FALSE(fs::exists(base / "absent.config"));
  EXPECT_EQ(readBytes(foreign / "audio.config"), "[S]\r\nk=1\r\n");
  EXPECT_EQ(entriesOf(foreign), std::vector<std::string>{"audio.config"});
  if (!canGiveAway) GTEST_SKIP() << "cannot give a folder to another user here";
}

}  // namespace
