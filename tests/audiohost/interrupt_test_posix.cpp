// Signals to the real binary and its sampler in the middle of a recording:
// Ctrl-C (SIGINT) to the tool, a kill of the sampler it records from.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <thread>

#include "tool_run.h"
#include "tool_spawn_posix.h"
#include "wav_io.h"

namespace audiohost_test {
namespace {

// 0 while the file is not there yet.
std::uintmax_t bytesIn(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

TEST(AudiohostInterruptTest, SigintMidRecordingLeavesAValidFile) {
  const auto folder = freshFolder("sigint");
  const auto out = folder / "interrupted.wav";
  const pid_t pid =
      spawnTool({"record", "-o", out.string()}, {}, folder / "stdout", folder / "stderr");
  ASSERT_GT(pid, 0);
  // Until about a second of audio is in.
  for (int i = 0; i < 1'000 && bytesIn(out) < 176'400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(bytesIn(out), 176'400u);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(waitForTool(pid, std::chrono::seconds(20)), 0) << readFile(folder / "stderr");
  EXPECT_NE(readFile(folder / "stderr").find(", interrupted)"), std::string::npos);
  const audiohost::PcmAudio audio =
      audiohost::readWavFileBuiltin(out);  // throws if the sizes are wrong
  EXPECT_EQ(audio.channels, 2u);
  EXPECT_GE(audio.samples.size() * 2, 176'400u);
  EXPECT_EQ(audio.samples.size() * 2 + 44, std::filesystem::file_size(out));
}

// The process id on the sampler's first log line, once it is there.
pid_t samplerPid(const std::filesystem::path& log) {
  std::smatch match;
  const std::string text = readFile(log);
  static const std::regex start(" \\[([0-9]+)\\] start type=");
  return std::regex_search(text, match, start) ? static_cast<pid_t>(std::stol(match[1])) : -1;
}

TEST(AudiohostInterruptTest, ARecordingGoesOnOverASamplerRelaunchAndCountsIt) {
  const auto folder = freshFolder("relaunch");
  const auto out = folder / "relaunch.wav";
  const auto log = folder / "audiosample.log";
  const pid_t pid =
      spawnTool({"record", "-o", out.string(), "-d", "5"}, {"AUDIOSAMPLE_LOG=" + log.string()},
                folder / "stdout", folder / "stderr");
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 1'000 && bytesIn(out) < 88'200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const pid_t sampler = samplerPid(log);
  ASSERT_GT(sampler, 0);
  ASSERT_EQ(::kill(sampler, SIGKILL), 0);
  EXPECT_EQ(waitForTool(pid, std::chrono::seconds(30)), 0) << readFile(folder / "stderr");
  EXPECT_NE(readFile(folder / "stderr").find("relaunches 1, "), std::string::npos)
      << readFile(folder / "stderr");
  const audiohost::PcmAudio audio = audiohost::readWavFileBuiltin(out);
  EXPECT_EQ(audio.samples.size() * 2, 5u * 176'400u);
}

TEST(AudiohostInterruptTest, TheMonitorShowsARelaunch) {
  const auto folder = freshFolder("monitor-relaunch");
  const auto log = folder / "audiosample.log";
  const auto out = folder / "stdout";
  const pid_t pid = spawnTool({"monitor", "-c", "2", "-d", "7"},
                              {"AUDIOSAMPLE_LOG=" + log.string()}, out, folder / "stderr");
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 1'000 && readFile(out).find("running=yes") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const pid_t sampler = samplerPid(log);
  ASSERT_GT(sampler, 0);
  ASSERT_EQ(::kill(sampler, SIGKILL), 0);
  EXPECT_EQ(waitForTool(pid, std::chrono::seconds(30)), 0) << readFile(folder / "stderr");
  const std::string lines = readFile(out);
  EXPECT_NE(lines.find("sampler=" + std::to_string(sampler) + " relaunches=0"), std::string::npos)
      << lines;
  const std::size_t last = lines.rfind('\n', lines.size() - 2);
  const std::string lastLine = lines.substr(last + 1);
  EXPECT_EQ(lastLine.find("sampler=" + std::to_string(sampler)), std::string::npos) << lines;
  EXPECT_NE(lastLine.find(" relaunches=1 "), std::string::npos) << lines;
  EXPECT_NE(lastLine.find("running=yes"), std::string::npos) << lines;
}

}  // namespace
}  // namespace audiohost_test
