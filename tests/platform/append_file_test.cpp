#include "platform/files/append_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/work_folder.h"

namespace platform_test {
namespace {

namespace fs = std::filesystem;

TEST(AppendFile, AppendsAtTheEndBesideAnotherWriter) {
  const fs::path work = freshWorkFolder();
  const fs::path path = work / "shared.log";
  writeFile(path, "first\n");
  platform::AppendFile one;
  platform::AppendFile other;  // another process's handle on the same file
  ASSERT_TRUE(one.open(widePath(path)));
  ASSERT_TRUE(other.open(widePath(path)));
  EXPECT_EQ(one.append("one\n", 4), 4);
  EXPECT_EQ(other.append("other\n", 6), 6);
  EXPECT_EQ(one.append("one again\n", 10), 10);
  EXPECT_EQ(readFile(path), "first\none\nother\none again\n");
  // The size is the file's, not this handle's: the other writer counts.
  EXPECT_EQ(one.size(), 26);
  EXPECT_EQ(other.size(), 26);
  EXPECT_EQ(one.close(), 0);
  EXPECT_EQ(one.close(), -1);
  EXPECT_EQ(one.size(), -1);
  EXPECT_EQ(one.append("x", 1), -1);
}

TEST(AppendFile, CreatesAPrivateFileButNoFolder) {
  const fs::path work = freshWorkFolder();
  platform::AppendFile file;
  EXPECT_FALSE(file.open(widePath(work / "missing" / "new.log")));
  EXPECT_FALSE(file.isOpen());
  ASSERT_TRUE(file.open(widePath(work / "new.log")));
  EXPECT_EQ(file.size(), 0);
  // The log names the user: on Linux only its owner may read it.
  if (onPosix()) {
    EXPECT_EQ(fs::status(work / "new.log").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(AppendFile, LetsTheFileBeMovedWhileOpen) {
  const fs::path work = freshWorkFolder();
  platform::AppendFile file;
  ASSERT_TRUE(file.open(widePath(work / "a.log")));
  EXPECT_EQ(file.append("x", 1), 1);
  EXPECT_TRUE(platform::moveFileReplace(widePath(work / "a.log"), widePath(work / "a.log.bk")));
  EXPECT_EQ(file.close(), 0);
  EXPECT_EQ(readFile(work / "a.log.bk"), "x");
}

}  // namespace
}  // namespace platform_test
