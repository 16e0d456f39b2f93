/*
 * Exercises the file and folder functions on real files in a fresh work folder and checks their
 * effect with std::filesystem, so that the functions are not used to judge themselves. Paths pass
 * through widePath on the way in, since the functions take wide strings. Failures are reported as
 * false, and many tests look afterwards at what a refused call left behind. Where the systems
 * differ, onPosix() picks the expected result or skips the test.
 */
#include "platform/files/file_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/text/wide_text.h"
#include "support/test_environment.h"
#include "support/work_folder.h"

namespace platform_test {
namespace {

namespace fs = std::filesystem;

TEST(AppDataFolder, ExistsWithoutTrailingSeparator) {
  const std::wstring folder = platform::appDataFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), platform::kPathSeparator);
  EXPECT_TRUE(platform::directoryExists(folder));
}

// The XDG rules exist on Linux only; Windows asks the shell, not the environment.
TEST(AppDataFolder, FollowsXdgDataHomeElseHome) {
  if (!onPosix()) GTEST_SKIP() << "Windows takes CSIDL_APPDATA";
  const fs::path work = freshWorkFolder();
  const std::string data = (work / "data").string();
  {
    // The two slashes are added to show that they are cut off again: data + "//" must come back as
    // data alone.
    const ScopedEnvironment xdg("XDG_DATA_HOME", data + "//");
    EXPECT_EQ(platform::appDataFolder(), widePath(data));
    EXPECT_TRUE(fs::is_directory(data));  // created when missing
  }
  const std::string home = (work / "home").string();
  // Declared outside the loop so that HOME holds for all three passes, while XDG_DATA_HOME changes
  // with each.
  const ScopedEnvironment homeVariable("HOME", home);
  // No value, an empty one and a relative one must all be passed over in favour of HOME.
  for (const std::optional<std::string>& xdg :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/data")}) {
    const ScopedEnvironment xdgVariable("XDG_DATA_HOME", xdg);
    EXPECT_EQ(platform::appDataFolder(), widePath(home + "/.local/share"));
  }
  // Neither home nor .local existed before, so this mode was set by the call: owner_all is 0700,
  // with nothing for group or others.
  EXPECT_EQ(fs::status(home + "/.local").permissions(), fs::perms::owner_all);
}

// Windows takes '/' as well as '\\' between folders; on Linux '\\' belongs to a name.
TEST(FolderOfPath, CutsAtTheLastSeparatorTheSystemTakes) {
  const bool backslashSeparates = !onPosix();
  struct Case {
    std::wstring path;
    std::wstring folder;
  };
  // The mixed path shows the difference best. In dir/sub\host.exe Windows cuts at the backslash
  // and gives dir/sub; Linux cuts at the slash and gives dir, as sub\host.exe is one name there. A
  // file directly under the root gives an empty folder, not "/".
  const Case cases[] = {
      {L"/usr/bin/host", L"/usr/bin"},
      {L"/host", L""},
      {L"host", L""},
      {L"", L""},
      {L"dir/sub\\host.exe", backslashSeparates ? L"dir/sub" : L"dir"},
      {L"C:\\dir/host.exe", L"C:\\dir"},
      {L"C:\\dir\\host.exe", backslashSeparates ? L"C:\\dir" : L""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(platform::toUtf8(test.path));
    EXPECT_EQ(platform::folderOfPath(test.path), test.folder);
    // An empty folder cannot tell "/host" from "host", so the separator search is checked apart:
    // it gives npos exactly when the path holds no separator.
    EXPECT_EQ(platform::lastPathSeparator(test.path) == std::wstring::npos,
              test.path.find_first_of(backslashSeparates ? L"\\/" : L"/") == std::wstring::npos);
  }
}

TEST(CreateDirectories, MakesEveryMissingParent) {
  const fs::path work = freshWorkFolder();
  const fs::path nested = work / "a" / "b" / "c";
  EXPECT_TRUE(platform::createDirectories(widePath(nested)));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(platform::createDirectories(widePath(nested)));  // already there
  // New folders hold the user's log and settings: private on Linux.
  if (onPosix()) {
    // The parents are checked too, since a private last folder alone would still leave a and b
    // open to listing.
    for (const fs::path& made : {work / "a", work / "a" / "b", nested}) {
      EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
    }
  }
  writeFile(work / "file", "x");
  // A plain file stands where a parent folder would have to be, so nothing can be made below it.
  EXPECT_FALSE(platform::createDirectories(widePath(work / "file" / "below")));
  EXPECT_FALSE(platform::createDirectories(L""));
}

TEST(FileExists, TellsFilesFoldersAndNothingApart) {
  const fs::path work = freshWorkFolder();
  writeFile(work / "file", "x");
  fs::create_directory(work / "folder");
  struct Case {
    fs::path path;
    bool file;
    bool folder;
  };
  for (const Case& c : {Case{work / "file", true, false}, Case{work / "folder", false, true},
                        Case{work / "missing", false, false}}) {
    EXPECT_EQ(platform::fileExists(widePath(c.path)), c.file) << c.path;
    EXPECT_EQ(platform::directoryExists(widePath(c.path)), c.folder) << c.path;
  }
}

TEST(CopyFile, CopiesAndHonoursFailIfExists) {
  const fs::path work = freshWorkFolder();
  const fs::path source = work / "source.exe";
  const fs::path target = work / "target.exe";
  // 200000 bytes and a distinct tail of 3, which makes the 200003 checked at the end; a copy that
  // stops early lacks the tail.
  writeFile(source, std::string(200000, 'a') + "end");
  EXPECT_TRUE(platform::copyFile(widePath(source), widePath(target), true));
  EXPECT_EQ(readFile(target), readFile(source));

  // The target now differs from the source, so a refused copy and a completed one can be told
  // apart by content.
  writeFile(target, "old");
  EXPECT_FALSE(platform::copyFile(widePath(source), widePath(target), true));
  EXPECT_EQ(readFile(target), "old");
  EXPECT_TRUE(platform::copyFile(widePath(source), widePath(target), false));
  EXPECT_EQ(readFile(target), readFile(source));

  EXPECT_FALSE(platform::copyFile(widePath(work / "missing"), widePath(work / "copy"), false));
  // A missing source must not leave an empty target behind.
  EXPECT_FALSE(fs::exists(work / "copy"));
  // A file copied onto itself must not be emptied on the way.
  EXPECT_FALSE(platform::copyFile(widePath(source), widePath(source), false));
  EXPECT_EQ(fs::file_size(source), 200003u);
}

// Permission bits exist on Linux only: a copied program must stay runnable.
TEST(CopyFile, KeepsTheProgramRunnable) {
  if (!onPosix()) GTEST_SKIP() << "no permission bits on Windows";
  const fs::path work = freshWorkFolder();
  writeFile(work / "tool", "#!/bin/sh\n");
  fs::permissions(work / "tool", fs::perms::owner_all);
  ASSERT_TRUE(platform::copyFile(widePath(work / "tool"), widePath(work / "tool_link"), false));
  EXPECT_EQ(fs::status(work / "tool_link").permissions(), fs::perms::owner_all);
}

TEST(MoveFileReplace, ReplacesTheTargetButNotAFolder) {
  const fs::path work = freshWorkFolder();
  writeFile(work / "from", "new");
  writeFile(work / "to", "old");
  EXPECT_TRUE(platform::moveFileReplace(widePath(work / "from"), widePath(work / "to")));
  EXPECT_FALSE(fs::exists(work / "from"));
  EXPECT_EQ(readFile(work / "to"), "new");

  // The target still holds "new" from the move above, and the last check shows that this failed
  // move did not remove it either.
  EXPECT_FALSE(platform::moveFileReplace(widePath(work / "missing"), widePath(work / "to")));
  // A folder in the way stops the move, and the file stays where it was.
  fs::create_directories(work / "folder" / "inside");
  EXPECT_FALSE(platform::moveFileReplace(widePath(work / "to"), widePath(work / "folder")));
  EXPECT_EQ(readFile(work / "to"), "new");
}

TEST(DeleteFile, RemovesFilesOnly) {
  const fs::path work = freshWorkFolder();
  writeFile(work / "file", "x");
  fs::create_directory(work / "folder");
  EXPECT_TRUE(platform::deleteFile(widePath(work / "file")));
  EXPECT_FALSE(fs::exists(work / "file"));
  // Deleting a file that is already gone counts as a failure, not as success with nothing to do.
  EXPECT_FALSE(platform::deleteFile(widePath(work / "file")));
  EXPECT_FALSE(platform::deleteFile(widePath(work / "folder")));
  EXPECT_TRUE(fs::is_directory(work / "folder"));
}

TEST(DeleteFileAtReboot, LeavesTheFileForNow) {
  const fs::path work = freshWorkFolder();
  writeFile(work / "busy", "x");
  // Only the Linux result is checked; on Windows queueing needs rights that the user running the
  // tests may not have.
  const bool queued = platform::deleteFileAtReboot(widePath(work / "busy"));
  if (onPosix()) {
    EXPECT_FALSE(queued);  // Linux has no such queue
  }
  EXPECT_TRUE(fs::exists(work / "busy"));
}

}  // namespace
}  // namespace platform_test
