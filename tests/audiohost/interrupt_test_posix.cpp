// Signals to the real binary and its sampler in the middle of a recording:
// Ctrl-C (SIGINT) to the tool, a kill of the sampler it records from.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "level_meter.h"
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

// Audio seconds in the file (its header is valid after every write).
double secondsIn(const std::filesystem::path& path) {
  const std::uintmax_t bytes = bytesIn(path);
  return bytes > 44 ? static_cast<double>(bytes - 44) / 176'400.0 : 0.0;
}

// The file stays in step with the clock over a sampler's death and relaunch.
// What is guaranteed is an envelope: the file can never hold audio from
// later than now, and a moment after each of the tool's writes it holds
// nearly all of it. So the least of (elapsed time - audio in the file), over
// many looks before the kill and many after the relaunch, is the same
// within a few blocks, however loaded the machine (some looks land right
// after a write); without padding the relaunch's second of silence is
// missing and the two differ by about a second.
TEST(AudiohostInterruptTest, AKilledSamplersHoleIsPaddedToTheClock) {
  using Clock = std::chrono::steady_clock;
  const auto folder = freshFolder("padding");
  const auto out = folder / "padded.wav";
  const auto log = folder / "audiosample.log";
  const pid_t pid = spawnTool({"record", "-o", out.string()}, {"AUDIOSAMPLE_LOG=" + log.string()},
                              folder / "stdout", folder / "stderr");
  ASSERT_GT(pid, 0);
  const auto start = Clock::now();
  // The least lag of the file behind the clock while `until` is false.
  const auto leastLag = [&](const auto& until) {
    double least = 1e9;
    for (int i = 0; i < 4'000 && !until(); ++i) {
      const double seconds = secondsIn(out);
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      if (seconds > 0) least = std::min(least, elapsed - seconds);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return least;
  };
  const double lagBefore = leastLag([&] { return secondsIn(out) >= 2.0; });
  const pid_t sampler = samplerPid(log);
  ASSERT_GT(sampler, 0);
  ASSERT_EQ(::kill(sampler, SIGKILL), 0);
  // Until the new sampler's audio is in, then a second and a half of looks.
  const double killedAt = secondsIn(out);
  static_cast<void>(leastLag([&] { return secondsIn(out) > killedAt + 0.2; }));
  const double resumedAt = secondsIn(out);
  const double lagAfter = leastLag([&] { return secondsIn(out) >= resumedAt + 1.5; });
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(waitForTool(pid, std::chrono::seconds(30)), 0) << readFile(folder / "stderr");
  const std::string err = readFile(folder / "stderr");
  EXPECT_NE(err.find("relaunches 1, "), std::string::npos) << err;
  EXPECT_EQ(err.find(" 0.000 s padded"), std::string::npos) << err;
  EXPECT_NEAR(lagAfter, lagBefore, 0.050) << err;
}

// Through a real pipe from one audiohost into another, into the sampler's
// WAV sink.
TEST(AudiohostInterruptTest, RecordIntoAPipeAndPlayFromOne) {
  const auto folder = freshFolder("pipe");
  const std::string command =
      "'" + toolPath().string() +
      "' record -o - -d 1 -q | AUDIOSAMPLE_SINK='wav:" + (folder / "sink").string() + "' '" +
      toolPath().string() + "' play - 2> '" + (folder / "play.err").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << readFile(folder / "play.err");
  EXPECT_NE(readFile(folder / "play.err").find("played 1.00 of 1.00 s of stdin"), std::string::npos)
      << readFile(folder / "play.err");
  const audiohost::PcmAudio played = audiohost::readWavFileBuiltin(folder / "sink" / "sound_1.wav");
  EXPECT_NEAR(static_cast<double>(played.samples.size() * 2), 176'400.0, 176'400.0 * 0.15);
  EXPECT_NEAR(audiohost::measureLevels(std::span(played.samples).subspan(0, 44'100)).peakDbfs, -6.0,
              0.5);
}

// The README's pipes as a user types them, through sox (Debian: sox): a
// stream whose header sox must recognise from a pipe, and one sox writes.
TEST(AudiohostInterruptTest, TheDocumentedPipesThroughSoxWork) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no sox here (Debian: sox; tools/install-deps.sh installs it)";
  }
  const auto folder = freshFolder("sox-pipes");
  const std::string tool = "'" + toolPath().string() + "'";
  const std::string in = "cd '" + folder.string() + "' && ";
  ASSERT_EQ(std::system(
                (in + tool + " record -o - -d 1 2>record.err | sox - mic.flac 2>sox.err").c_str()),
            0)
      << readFile(folder / "record.err") << readFile(folder / "sox.err");
  ASSERT_EQ(std::system((in + "sox mic.flac -t wav - | AUDIOSAMPLE_SINK='wav:" +
                         (folder / "sink").string() + "' " + tool + " play - 2>play.err")
                            .c_str()),
            0)
      << readFile(folder / "play.err");
  EXPECT_NE(readFile(folder / "play.err").find("played 1.00 of 1.00 s of stdin"), std::string::npos)
      << readFile(folder / "play.err");
  const audiohost::PcmAudio played = audiohost::readWavFileBuiltin(folder / "sink" / "sound_1.wav");
  EXPECT_NEAR(static_cast<double>(played.frames()), 44'100.0, 44'100.0 * 0.15);
  EXPECT_NEAR(audiohost::measureLevels(std::span(played.samples).subspan(0, 44'100)).peakDbfs, -6.0,
              0.5);
  // A FLAC file named .wav is named for what it is.
  std::filesystem::copy_file(folder / "mic.flac", folder / "renamed.wav");
  const ToolResult renamed = runTool({"play", (folder / "renamed.wav").string()});
  EXPECT_EQ(renamed.status, 1);
  EXPECT_NE(renamed.err.find("renamed.wav: a FLAC file, not WAV"), std::string::npos)
      << renamed.err;
}

// A file-size limit (inherited by the sampler too) ends the recording with a
// line of the tool's own, not by SIGXFSZ.
TEST(AudiohostInterruptTest, AFileSizeLimitIsOneLineAndStatusOne) {
  const auto folder = freshFolder("file-size-limit");
  const auto out = folder / "limited.wav";
  // ulimit -f counts 512-byte blocks in a POSIX shell: 1 MiB.
  const std::string command = "ulimit -f 2048; exec '" + toolPath().string() + "' record -o '" +
                              out.string() + "' -d 20 2> '" + (folder / "err").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = readFile(folder / "err");
  EXPECT_NE(err.find("audiohost record: cannot write " + out.string() +
                     ": File too large (a full disk or a file-size limit?)\n"),
            std::string::npos)
      << err;
}

// A limit below the input data block's size: the sampler cannot create the
// block, and the line says so instead of blaming the context.
TEST(AudiohostInterruptTest, AnInputBlockThatCannotBeCreatedIsNamed) {
  const auto folder = freshFolder("no-input-block");
  const std::string command = "ulimit -f 50; exec '" + toolPath().string() + "' record -o '" +
                              (folder / "none.wav").string() + "' -d 1 2> '" +
                              (folder / "err").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(readFile(folder / "err")
                .find("audiohost record: the sampler could not create its input data block"),
            std::string::npos)
      << readFile(folder / "err");
}

TEST(AudiohostInterruptTest, TheMonitorShowsARelaunch) {
  const auto folder = freshFolder("monitor-relaunch");
  const auto log = folder / "audiosample.log";
  const auto out = folder / "stdout";
  // Until Ctrl-C, not for a fixed time: on a loaded machine the first
  // start and the relaunch take what they take (the 120 s are a hang guard).
  const pid_t pid = spawnTool({"monitor", "-c", "2", "-d", "120"},
                              {"AUDIOSAMPLE_LOG=" + log.string()}, out, folder / "stderr");
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 6'000 && readFile(out).find("running=yes") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const pid_t sampler = samplerPid(log);
  ASSERT_GT(sampler, 0);
  ASSERT_EQ(::kill(sampler, SIGKILL), 0);
  // A line of the new sampler running, then one more second of lines.
  const std::regex relaunched("relaunches=1 [^\n]*running=yes");
  for (int i = 0; i < 6'000 && !std::regex_search(readFile(out), relaunched); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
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
