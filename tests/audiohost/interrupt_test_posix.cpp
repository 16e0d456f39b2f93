// Ctrl-C in the middle of a recording: SIGINT to the real binary.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tool_run.h"
#include "tool_spawn_posix.h"
#include "wav_io.h"

namespace audiohost_test {
namespace {

TEST(AudiohostInterruptTest, SigintMidRecordingLeavesAValidFile) {
  const auto folder = freshFolder("sigint");
  const auto out = folder / "interrupted.wav";
  const pid_t pid =
      spawnTool({"record", "-o", out.string()}, {}, folder / "stdout", folder / "stderr");
  ASSERT_GT(pid, 0);
  // Until about a second of audio is in.
  const auto bytesIn = [&] {
    std::error_code error;
    const auto size = std::filesystem::file_size(out, error);
    return error ? std::uintmax_t{0} : size;
  };
  for (int i = 0; i < 1'000 && bytesIn() < 176'400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(bytesIn(), 176'400u);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(waitForTool(pid, std::chrono::seconds(20)), 0) << readFile(folder / "stderr");
  EXPECT_NE(readFile(folder / "stderr").find(", interrupted)"), std::string::npos);
  const audiohost::PcmAudio audio =
      audiohost::readWavFileBuiltin(out);  // throws if the sizes are wrong
  EXPECT_EQ(audio.channels, 2u);
  EXPECT_GE(audio.samples.size() * 2, 176'400u);
  EXPECT_EQ(audio.samples.size() * 2 + 44, std::filesystem::file_size(out));
}

}  // namespace
}  // namespace audiohost_test
