// The engine path has no fixed length: a program whose folder alone is far
// longer than 260 characters still finds its engine under "audiosdk/". A
// folder too long for the system to name at all gives no engine, never one
// found through a relative name. (Linux: a Windows program cannot be started
// from such a folder under Wine; the platform tests cover a cut path there.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/objects/kernel_objects.h"
#include "platform/process/process.h"
#include "platform/text/wide_text.h"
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

// A chain of folders opened one inside the other, so its depth is not
// limited by the longest path the system takes in one name. Removed again,
// from the inside out, when it goes.
class DeepFolder {
 public:
  DeepFolder(const fs::path& base, std::size_t depthInCharacters) {
    fs::create_directories(base);
    base_ = base;
    descriptors_.push_back(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t length = base.string().size(); length <= depthInCharacters;) {
      const std::string name(200, static_cast<char>('a' + names_.size() % 26));
      if (mkdirat(descriptors_.back(), name.c_str(), 0755) != 0 && errno != EEXIST) break;
      const int next =
          openat(descriptors_.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) break;
      names_.push_back(name);
      descriptors_.push_back(next);
      length += name.size() + 1;
    }
  }
  ~DeepFolder() {
    for (const auto& [folder, name] : files_) unlinkat(folder, name.c_str(), 0);
    for (const auto& [folder, name] : folders_) unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    for (std::size_t i = names_.size(); i > 0; --i) {
      unlinkat(descriptors_[i - 1], names_[i - 1].c_str(), AT_REMOVEDIR);
    }
    for (const int descriptor : extra_) close(descriptor);
    for (const int descriptor : descriptors_) close(descriptor);
    fs::remove_all(base_);
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  [[nodiscard]] bool made() const { return !names_.empty() && descriptors_.front() >= 0; }
  [[nodiscard]] int innermost() const { return descriptors_.back(); }
  [[nodiscard]] std::size_t length() const {
    std::size_t total = base_.string().size();
    for (const auto& name : names_) total += name.size() + 1;
    return total;
  }

  // A sub-folder of the innermost folder, opened.
  int makeFolder(const std::string& name) {
    mkdirat(innermost(), name.c_str(), 0755);
    folders_.emplace_back(innermost(), name);
    const int descriptor = openat(innermost(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    extra_.push_back(descriptor);
    return descriptor;
  }
  // A copy of from, named name in folder.
  bool copyInto(int folder, const std::string& name, const fs::path& from, mode_t mode) {
    std::ifstream source(from, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(source)), {});
    const int file = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (file < 0) return false;
    files_.emplace_back(folder, name);
    const bool written = !bytes.empty() && write(file, bytes.data(), bytes.size()) ==
                                               static_cast<ssize_t>(bytes.size());
    close(file);
    return written;
  }

 private:
  fs::path base_;
  std::vector<std::string> names_;
  std::vector<int> descriptors_;  // base, then one per name
  std::vector<int> extra_;        // sub-folders of the innermost one
  std::vector<std::pair<int, std::string>> files_;
  std::vector<std::pair<int, std::string>> folders_;
};

// The host's path is longer than the system can give (readlink of
// /proc/self/exe fails): the engine search has no folder to start from and
// loads nothing, although "audiosdk/" in the current folder holds an engine.
TEST(ChatMicEngineSearch, AHostPathTooLongToReadGivesNoEngineNotARelativeOne) {
  const fs::path bin = fs::path(platform::toUtf8(programFolder()));
  const fs::path work = fs::current_path() / "work" / "too-long";
  fs::remove_all(work);
  {
    DeepFolder deep(work, PATH_MAX + 512);
    ASSERT_TRUE(deep.made());
    ASSERT_GT(deep.length(), static_cast<std::size_t>(PATH_MAX));
    const std::string engineName =
        platform::toUtf8(platform::sharedLibraryFileName(L"AudioEngine"));
    ASSERT_TRUE(
        deep.copyInto(deep.innermost(), "chat_mic_path_probe", bin / "chat_mic_path_probe", 0755));
    ASSERT_TRUE(deep.copyInto(deep.makeFolder("audiosdk"), engineName,
                              bin / "audiosdk" / engineName, 0644));

    const std::string report = (work / "probe-report.txt").string();
    // Started from inside the folder, which then is also the current one.
    const int folder = deep.innermost();
    const char* const arguments[] = {"./chat_mic_path_probe", report.c_str(), nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (fchdir(folder) == 0) execv(arguments[0], const_cast<char* const*>(arguments));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::ifstream file(report);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "engine=0\ndevices=0\npath=\n");
  }
  fs::remove_all(work);
}

}  // namespace
