// audiohost as people use it: the real binary, run as a child process against
// the real module, sampler and engine beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>

#include "level_meter.h"
#include "support/pulse_server.h"
#include "tool_run.h"
#include "wav_io.h"

namespace audiohost_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// 44,100 frames of two 16-bit samples: 44,100 * 2 * 2 bytes. The tests derive the expected data
// size from it, for example 264,600 bytes for 1.5 s.
constexpr std::size_t kBytesPerSecond = 176'400;

// Reads four bytes as a little-endian number, starting with the highest one at at + 3. The bytes
// 44 AC 00 00 (hex) give 0xAC44, which is 44,100. The caller must make sure that four bytes exist
// there.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    // The cast to unsigned char matters where char is signed: 0xAC would otherwise become a
    // negative number and set the upper bits of the result.
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// A sine of `hz` at half of full scale on every channel.
void writeTone(const fs::path& path, std::uint32_t rate, std::uint16_t channels, double seconds,
               double hz) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<std::int16_t> samples;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    // 16,384 is half of 32,768, so the peak is 20 * log10(0.5) = -6.02 dBFS. The level checks on
    // files made here build on that figure.
    const double value =
        16384.0 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / rate);
    // Samples are interleaved: one frame is the same value repeated once per channel.
    samples.insert(samples.end(), channels, static_cast<std::int16_t>(std::lround(value)));
  }
  auto writer = audiohost::createWavWriterBuiltin(path, rate, channels);
  writer->write(samples);
  writer->finish();
}

// Checks the 44-byte header that a recording starts with against the file.
void expectRecordingHeader(const fs::path& path, std::size_t dataBytes) {
  const std::string bytes = readFile(path);
  // A failed ASSERT leaves this helper but not the test that called it. Here it keeps the fixed
  // offsets below from being read in a file that is too short.
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size counts what follows the tag and the size field, hence the file's length less 8.
  EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  const audiohost::PcmAudio audio = audiohost::readWavFileBuiltin(path);
  EXPECT_EQ(audio.rate, 44'100u);
  EXPECT_EQ(audio.channels, 2u);
  // The reader returns 16-bit samples, two bytes each.
  EXPECT_EQ(audio.samples.size() * 2, dataBytes);
  const std::size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(le32(bytes, data + 4), dataBytes);
  // The payload starts 8 bytes after the "data" tag, behind the tag and its size, and must reach
  // the very end of the file: neither a missing tail nor a trailing chunk passes.
  EXPECT_EQ(bytes.size(), data + 8 + dataBytes);
}

// True when the first newline is also the last character: "a\n" passes, "a\nb\n" and "a" do not.
// The empty check comes first because back() needs at least one character.
bool isOneLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

// One command line, the exit status it must give, and a part of the message expected on stderr. In
// the table below status 2 stands for a command line that is refused and 1 for a request that
// fails when carried out.
struct ArgumentCase {
  std::vector<std::string> arguments;
  int status;
  std::string reason;
};

TEST(AudiohostTest, BadCommandLinesGetOneLineAndAStatus) {
  const fs::path folder = freshFolder("arguments");
  const std::string out = (folder / "out.wav").string();
  const std::string missing = (folder / "missing.wav").string();
  const std::string tone = (folder / "tone.wav").string();
  // A real file, so that the rows playing or feeding it fail for their device and not for a
  // missing input. The file behind `missing` is never made.
  writeTone(tone, 44'100, 2, 0.2, 440.0);
  // Two limits meet in the -d rows: 86401 is over the allowed range, while 86400 is within it but
  // needs more than a WAV file's 32-bit size can count. At 176,400 bytes a second, 4 GiB lasts
  // 24,347 whole seconds. The row that plays a missing file with "-c 0" expects status 2, so
  // options are judged before the file is looked for.
  const std::vector<ArgumentCase> cases = {
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"record"}, 2, "no output file"},
      {{"record", "-o", out, "--bogus"}, 2, "unknown option '--bogus'"},
      {{"record", "-o", out, "-t", "1", "-c", "3842"}, 2, "refuses capture context 3842"},
      {{"record", "-o", out, "-t", "0", "-c", "5"}, 2, "serves capture context 3842 only"},
      {{"record", "-o", out, "-d", "soon"}, 2, "takes seconds"},
      // Seconds as people write them, nothing std::stod would also take.
      {{"record", "-o", out, "-d", "1e-9"}, 2, "-d takes seconds from 0.001 to 86400"},
      {{"record", "-o", out, "-d", "0x10"}, 2, "not '0x10'"},
      {{"record", "-o", out, "-d", " 1"}, 2, "not ' 1'"},
      {{"record", "-o", out, "-d", "0.0001"}, 2, "not '0.0001'"},
      {{"record", "-o", out, "-d", "86401"}, 2, "(a day)"},
      {{"record", "-o", out, "-d", "86400"}, 2, "-d 86400 is more than a WAV file holds"},
      {{"chat", "record", "-o", out, "-d", "30000"}, 2, "(4 GiB of audio: 24347 s at most)"},
      {{"monitor", "-d", "+2"}, 2, "not '+2'"},
      {{"top", "-n", "0"}, 2, "-n must be between 1"},
      {{"top", "--once", "-c", "1"}, 2, "unknown option '-c'"},
      {{"chat", "record", "-o", out, "-d", "1,5"}, 2, "not '1,5'"},
      {{"record", "-o", out, "-c"}, 2, "-c needs a value"},
      {{"record", "-o", out, "--karaoke=yes"}, 2, "takes no value"},
      {{"record", "-o", (folder / "no" / "such" / "folder.wav").string(), "-d", "1"},
       1,
       "cannot create"},
      {{"play"}, 2, "no file to play"},
      {{"play", missing}, 1, "no such file"},
      {{"play", missing, "-c", "0"}, 2, "between 1 and"},
      {{"settings", "--input-volume", "150"}, 2, "between 0 and 100, not 150"},
      {{"settings", "--aec", "maybe"}, 2, "takes on or off"},
      {{"settings", "--uid", "0"}, 2, "--uid must be between 1"},
      {{"devices", "--input", "--output"}, 2, "exclude each other"},
      {{"chat"}, 2, "record or feed"},
      {{"chat", "sing"}, 2, "unknown chat action 'sing'"},
      {{"chat", "feed", missing}, 2, "give -o OUT or --play"},
      // A device that is not there is a failure (1), on every command.
      {{"chat", "record", "-o", out, "--device", "9"}, 1, "no input device '9' (3 listed"},
      {{"chat", "feed", tone, "--play", "--device", "9"}, 1, "no output device '9' (3 listed"},
      {{"record", "-o", out, "-d", "0.3", "--device", "wav:" + missing},
       1,
       "could not use the source asked for"},
      {{"play", tone, "--device", "no_such_sink"}, 1, "could not use the sink asked for"},
      {{"monitor", "-t", "0", "-c", "1"}, 2, "serves capture context 3842 only"},
  };
  for (const auto& test : cases) {
    // Many rows share their first word, so the expected reason is added to tell them apart in a
    // failure.
    SCOPED_TRACE(test.arguments.front() + " ... " + test.reason);
    const ToolResult result = runTool(test.arguments);
    EXPECT_EQ(result.status, test.status);
    EXPECT_THAT(result.err, HasSubstr(test.reason));
    EXPECT_TRUE(isOneLine(result.err)) << result.err;
    // Errors belong on stderr; stdout stays empty so that a caller reading it as data gets no
    // message mixed in.
    EXPECT_EQ(result.out, "");
  }
}

TEST(AudiohostTest, VersionAndHelpNameTheEnvironment) {
  const ToolResult version = runTool({"--version"});
  ASSERT_EQ(version.status, 0) << version.err;
  // Checks the form, three numbers joined by dots on the first line, and not a particular version,
  // so a new release does not break the test. More lines may follow.
  EXPECT_TRUE(std::regex_search(version.out, std::regex("^audiohost [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  const ToolResult help = runTool({"--help"});
  // These names are how a user steers the sampler, the engine and the sound server, so help that
  // drops one of them fails here.
  for (const char* variable : {"AUDIOSAMPLE_SOURCE", "AUDIOSAMPLE_SINK", "AUDIOSAMPLE_LOG",
                               "AUDIOENGINE_SOURCE", "AUDIOENGINE_SINK", "PULSE_SERVER"}) {
    EXPECT_THAT(help.out, HasSubstr(variable));
  }
}

TEST(AudiohostTest, EverySubcommandHasHelp) {
  const ToolResult top = runTool({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_THAT(top.out, StartsWith("usage: audiohost <command>"));
  // A new subcommand has to be added to this list by hand to be covered.
  for (const std::string command :
       {"devices", "record", "play", "settings", "chat", "monitor", "top"}) {
    SCOPED_TRACE(command);
    const ToolResult result = runTool({command, "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, StartsWith("usage: audiohost " + command));
    EXPECT_THAT(result.out, HasSubstr("-q, --quiet"));
    // Help that was asked for is a result and goes to stdout, with status 0, unlike the complaints
    // about bad command lines.
    EXPECT_EQ(result.err, "");
  }
  // The resampler in use is named where conversion is explained.
  const std::string playHelp = runTool({"play", "--help"}).out;
  // Either resampler is accepted, since the choice is made when the tool is built; what may not
  // happen is that the help names none.
  EXPECT_TRUE(playHelp.find("by the resampler of this build: libsamplerate") != std::string::npos ||
              playHelp.find("by the resampler of this build: linear") != std::string::npos);
}

TEST(AudiohostTest, DevicesListsBothSidesOneLineEach) {
  const ToolResult result = runTool({"devices"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Five fields separated by tabs: the side, a number, 32 lowercase hex digits and two texts, of
  // which the last may be empty. No text may contain a tab, or the line could not be split again.
  const std::regex line("(input|output)\t[0-9]+\t[0-9a-f]{32}\t[^\t\n]+\t[^\t\n]*");
  std::size_t inputs = 0;
  std::size_t outputs = 0;
  std::istringstream lines(result.out);
  // rfind with position 0 matches at the start of the line only. Anything that does not begin with
  // "input" counts as an output, and the pattern check reports a line that is neither.
  for (std::string text; std::getline(lines, text);) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    (text.rfind("input", 0) == 0 ? inputs : outputs) += 1;
  }
  EXPECT_EQ(inputs, 3u);  // the engine stand-in's three devices a side
  EXPECT_EQ(outputs, 3u);
  // With one side asked for, the word "input" may not occur anywhere, be it as a label or in a
  // device's text.
  EXPECT_THAT(runTool({"devices", "--output"}).out, ::testing::Not(HasSubstr("input")));
}

TEST(AudiohostTest, DevicesOfTheSamplerAreWhatRecordAndPlayTake) {
  // No server here: the sampler's own choices only, labelled by side.
  // (Under Wine the address named is not the one the sampler reaches.)
  const pulse_test::NoServerReachable noServer;
  const ToolResult result =
      runTool({"devices", "--sampler"}, {"PULSE_SERVER=unix:/nonexistent/audiohost/native"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Compared as a whole: the order, the tabs and the wording are all fixed, and any extra line,
  // such as a server's device, fails the test.
  EXPECT_EQ(result.out,
            "source\ttone\tthe sampler's tone (300 Hz, 100 Hz more per context up to 20)\n"
            "source\twav:FILE\ta WAV file, looped\n"
            "source\tpulse\tthe sound server's default source\n"
            "sink\tnone\tnothing: the audio is taken and dropped\n"
            "sink\twav:FOLDER\ta WAV file per context, sound_<context>.wav\n"
            "sink\tpulse\tthe sound server's default sink\n");
}

TEST(AudiohostTest, ChatFindsADeviceByItsText) {
  const fs::path recorded = freshFolder("chat-by-name") / "chat.wav";
  // The device's full text selects it. The single word "Headset" further down must be refused with
  // status 1, so a fragment does not pick a device.
  const ToolResult byName = runTool({"chat", "record", "-o", recorded.string(), "-d", "0.3",
                                     "--device", "headset microphone (stand-in usb)"});
  ASSERT_EQ(byName.status, 0) << byName.err;
  const ToolResult unknown =
      runTool({"chat", "record", "-o", recorded.string(), "-d", "0.3", "--device", "Headset"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("no input device 'Headset'"));
}

TEST(AudiohostTest, RecordWritesTheLengthAskedForWithAValidHeader) {
  const fs::path folder = freshFolder("record");
  const fs::path out = folder / "tone.wav";
  // The tone's own levels: silence padded into a hole would lower the RMS.
  const ToolResult result = runTool({"record", "-o", out.string(), "-c", "5", "-d", "1.5", "--uid",
                                     "501", "--meter", "--no-pad"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Integer arithmetic: 176,400 * 3 / 2 = 264,600 bytes. Multiplying first keeps the half second.
  expectRecordingHeader(out, kBytesPerSecond * 3 / 2);
  // The sampler's tone is a sine at half of full scale: peak -6.0, RMS -9.0 dBFS.
  EXPECT_THAT(result.err, HasSubstr("recorded 1.50 s into"));
  // Half scale is 20 * log10(0.5) = -6.02 dB, and a sine's RMS lies 3.01 dB below its peak, so
  // -9.03. With one decimal these print as -6.0 and -9.0.
  EXPECT_THAT(result.err, HasSubstr("peak -6.0 dBFS, rms -9.0 dBFS, 0 clipped samples"));
  // Both counts must be zero, because lost audio could otherwise go unnoticed: a sine with a short
  // piece missing still has nearly the same levels.
  EXPECT_THAT(result.err, HasSubstr("relaunches 0, gaps 0"));
  EXPECT_THAT(result.err, HasSubstr("the service counted 0 lost, 0 possibly lost"));
  // The live meter, asked for although stderr is a file here.
  EXPECT_TRUE(std::regex_search(
      result.err, std::regex("00:0[01]\\.[0-9]  peak  -6\\.0 dBFS  rms  -9\\.0 dBFS")))
      << result.err;
}

TEST(AudiohostTest, QuietRecordPrintsNothing) {
  const fs::path out = freshFolder("quiet") / "q.wav";
  // --meter is given on purpose: -q has to win over an option that asks for output.
  const ToolResult result = runTool({"record", "-o", out.string(), "-d", "0.2", "-q", "--meter"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // A fifth of a second is 35,280 bytes; being quiet must not change what is recorded.
  expectRecordingHeader(out, kBytesPerSecond / 5);
}

// The tool's -v prints what getPlayingBuffer said before every send.
std::vector<int> bufferFigures(const std::string& err) {
  std::vector<int> figures;
  // The minus sign is part of the pattern so that a negative figure is collected and fails the
  // checks, where it would otherwise be left out unseen.
  const std::regex figure("buffer-ms=(-?[0-9]+)");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), figure); it != std::sregex_iterator();
       ++it) {
    // Group 1 holds the number without the "buffer-ms=" before it.
    figures.push_back(std::stoi((*it)[1]));
  }
  return figures;
}

// The channel holds one chunk and each send overwrites it: a sampler that
// takes each chunk late (as on a loaded machine) must still get every chunk,
// once, and never more than the tool's buffer and a chunk.
TEST(AudiohostTest, PlayIsPacedByTheSamplersBufferAndConvertsTheFile) {
  const fs::path folder = freshFolder("play");
  const fs::path input = folder / "tone-48k-mono.wav";
  // Both the rate and the channel count differ from the 44,100 Hz stereo that the sink receives,
  // so the file goes through both conversions.
  writeTone(input, 48'000, 1, 3.0, 1'000.0);
  struct Case {
    std::string name;
    std::string faults;
  };
  for (const Case& c : {Case{"a sampler that takes each chunk at once", ""},
                        Case{"a sampler that takes each chunk 40 ms late", "take-late-ms=40"}}) {
    SCOPED_TRACE(c.name);
    // The length of the fault text tells the folders apart: "sink0" without faults, "sink15" for
    // "take-late-ms=40". A further case needs a text of another length, or it would share a
    // folder.
    const fs::path sink = folder / ("sink" + std::to_string(c.faults.size()));
    const ToolResult result =
        runTool({"play", input.string(), "-c", "9", "-v"},
                {"AUDIOSAMPLE_SINK=wav:" + sink.string(), "AUDIOSAMPLE_FAULTS=" + c.faults});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<int> figures = bufferFigures(result.err);
    // Three seconds in 100 ms blocks are 30 sends; asking for 25 leaves some room.
    ASSERT_GE(figures.size(), 25u);  // 3 s in blocks of 100 ms
    // The queue is empty before the first chunks arrive, so leading zeros are normal. The first
    // positive figure may come no later than index 4, that is after four empty ones at most.
    const auto firstQueued =
        std::find_if(figures.begin(), figures.end(), [](int ms) { return ms > 0; });
    ASSERT_NE(firstQueued, figures.end());
    EXPECT_LE(firstQueued - figures.begin(), 4);
    // From the first queued chunk on, a figure of 0 would mean a break in the sound, and one above
    // 450 ms that the tool sends faster than the sampler plays.
    for (auto it = firstQueued; it != figures.end(); ++it) {
      EXPECT_GT(*it, 0) << "ran dry at send " << (it - figures.begin());
      EXPECT_LE(*it, 450) << "flooded at send " << (it - figures.begin());
    }
    EXPECT_THAT(result.err, HasSubstr("ran dry 0 times"));
    std::smatch queue;
    // Captures the upper end of the queue range in the tool's closing summary, which has to
    // respect the same 450 ms as the single figures.
    ASSERT_TRUE(
        std::regex_search(result.err, queue, std::regex("sampler queue [0-9]+ to ([0-9]+) ms")))
        << result.err;
    EXPECT_LE(std::stoi(queue[1]), 450);
    // Played in full, as 44,100 Hz stereo, whatever the file was.
    const audiohost::PcmAudio played = audiohost::readWavFileBuiltin(sink / "sound_9.wav");
    EXPECT_EQ(played.rate, 44'100u);
    EXPECT_EQ(played.channels, 2u);
    // 3 s are 132,300 frames. The tolerance of 44 frames is one millisecond, so a single lost or
    // repeated 100 ms block (4,410 frames) is noticed.
    EXPECT_NEAR(static_cast<double>(played.frames()), 3.0 * 44'100, 44.0);
  }
}

TEST(AudiohostTest, MalformedAndTruncatedWavFilesAreRefused) {
  const fs::path folder = freshFolder("malformed");
  const fs::path good = folder / "good.wav";
  writeTone(good, 44'100, 2, 0.5, 440.0);
  // The broken files are made from this good one, so each differs from a playable file in just the
  // one respect under test.
  const std::string bytes = readFile(good);
  struct Case {
    std::string name;
    std::string content;
  };
  std::string zeroChannels = bytes;
  // Byte 22 is the low byte of the channel count in a WAV header that starts with its format
  // chunk. The count was 2, so the high byte is already zero.
  zeroChannels[22] = 0;
  std::string adpcm = bytes;
  // Byte 20 is the low byte of the format tag: 1 is plain PCM, 2 is ADPCM. The samples themselves
  // stay as they were.
  adpcm[20] = 2;
  // The file cut in its data keeps a header that promises twice what is there or more. The one cut
  // to 30 bytes ends in the middle of the format fields.
  const std::vector<Case> cases = {
      {"empty.wav", ""},
      {"text.wav", "this is no audio file at all, only words\n"},
      {"cut-in-data.wav", bytes.substr(0, bytes.size() / 2)},
      {"cut-in-header.wav", bytes.substr(0, 30)},
      {"zero-channels.wav", zeroChannels},
      {"adpcm.wav", adpcm},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path path = folder / test.name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool opens it.
    std::ofstream(path, std::ios::binary) << test.content;
    const ToolResult result = runTool({"play", path.string()});
    EXPECT_EQ(result.status, 1);
    // The message has to name the file, which matters to somebody who plays several.
    EXPECT_THAT(result.err, HasSubstr(test.name));
    EXPECT_TRUE(isOneLine(result.err)) << result.err;
  }
}

TEST(AudiohostTest, SettingsArePrintedAndChangedThroughTheModule) {
  // The data folder outlives a run: a user id of this run's own.
  const std::string uid = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
  // One more digit makes a different number, about ten times as large, so it does not collide with
  // the millisecond ids of other runs.
  const std::string otherUid = uid + "1";
  const ToolResult fresh = runTool({"settings", "--uid", uid});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  // A setting never written is shown as "unset" and not as a default value, which would look the
  // same as a choice of the user.
  EXPECT_THAT(fresh.out, HasSubstr("InputVoiceValue unset\n"));

  const ToolResult changed = runTool({"settings", "--uid", uid, "--input-volume", "50",
                                      "--output-mute", "on", "--enhance", "off", "--aec", "on"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  // On and off are stored as 1 and 0. OutPutVoiceValue was not on the command line and has to stay
  // unset: changing some settings must not fill in the others.
  for (const char* line : {"InputVoiceValue=50\n", "OutPutMute=1\n", "MicEnhance=0\n",
                           "AECEnabled=1\n", "OutPutVoiceValue unset\n"}) {
    EXPECT_THAT(changed.out, HasSubstr(line));
  }
  // A second process prints the same text, so the values were stored and not merely echoed by the
  // one that changed them.
  EXPECT_EQ(runTool({"settings", "--uid", uid}).out, changed.out);
  // Settings belong to one user id; the neighbour's are untouched.
  EXPECT_THAT(runTool({"settings", "--uid", otherUid}).out, HasSubstr("InputVoiceValue unset\n"));

  // The sampler reads them: half the input volume is 6 dB less.
  const fs::path out = freshFolder("settings") / "half.wav";
  const ToolResult recorded = runTool({"record", "-o", out.string(), "-d", "0.5", "--uid", uid});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  // Half the volume takes another 6.02 dB off the tone's -6.02 dBFS peak, which gives -12.04 and
  // prints as -12.0.
  EXPECT_THAT(recorded.err, HasSubstr("peak -12.0 dBFS"));
  ASSERT_EQ(runTool({"settings", "--uid", uid, "--input-mute", "on"}).status, 0);
  const ToolResult muted = runTool({"record", "-o", out.string(), "-d", "0.5", "--uid", uid});
  // Muting wins over the stored volume of 50. All samples are then zero, and the logarithm of zero
  // is printed as -inf.
  EXPECT_THAT(muted.err, HasSubstr("peak -inf dBFS, rms -inf dBFS"));
}

TEST(AudiohostTest, ChatRecordAndFeedGoThroughTheEngine) {
  const fs::path folder = freshFolder("chat");
  const fs::path recorded = folder / "chat.wav";
  const ToolResult record =
      runTool({"chat", "record", "-o", recorded.string(), "-d", "1", "--device", "1"});
  ASSERT_EQ(record.status, 0) << record.err;
  expectRecordingHeader(recorded, kBytesPerSecond);

  const fs::path input = folder / "feed-48k.wav";
  // At 48,000 Hz the fed file has to be converted, and the processed file must come out at 44,100
  // Hz.
  writeTone(input, 48'000, 2, 1.0, 1'000.0);
  const fs::path processed = folder / "processed.wav";
  const ToolResult feed = runTool({"chat", "feed", input.string(), "-o", processed.string()});
  ASSERT_EQ(feed.status, 0) << feed.err;
  const audiohost::PcmAudio audio = audiohost::readWavFileBuiltin(processed);
  EXPECT_EQ(audio.rate, 44'100u);
  // All of it, the last part short of the engine's block size included.
  EXPECT_NEAR(static_cast<double>(audio.samples.size() * 2), static_cast<double>(kBytesPerSecond),
              kBytesPerSecond / 100.0);
  // Skips the first 1,000 samples (500 frames) and stops at 81,000 of about 88,200, so that the
  // edges of the conversion do not weigh on the level. A half-scale sine has an RMS of -9 dBFS.
  EXPECT_NEAR(audiohost::measureLevels(std::span(audio.samples).subspan(1'000, 80'000)).rmsDbfs,
              -9.0, 0.5);
}

// path.string() would use the platform's narrow encoding, which on Windows may not hold each
// character of a name. u8string() gives UTF-8 everywhere, and its char8_t units are copied into a
// plain string for the argument list.
std::string utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(AudiohostTest, FileNamesWithSpacesAndAccentsWork) {
  // The accented letters are written as escapes, so the name does not depend on the encoding the
  // compiler assumes for this source.
  const fs::path file = freshFolder("names") / fs::path(u8"t\u00f6ne f\u00fcr \u00c5sa.wav");
  const ToolResult recorded = runTool({"record", "-o", utf8Of(file), "-d", "0.3", "-q"});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  // Opened by the original path, not by the UTF-8 text: a name mangled on its way through the tool
  // would leave no file here. 0.3 s are 52,920 bytes.
  expectRecordingHeader(file, kBytesPerSecond * 3 / 10);
  const ToolResult played = runTool({"play", utf8Of(file), "-c", "3", "-q"});
  EXPECT_EQ(played.status, 0) << played.err;
}

TEST(AudiohostTest, ANamedSourceThatFellBackFailsUnlessAllowed) {
  const fs::path out = freshFolder("fallback") / "fallback.wav";
  // A WAV source whose file is never made, so the sampler cannot use it and falls back to its
  // tone.
  const std::string missing = "wav:" + (out.parent_path() / "none.wav").string();
  // Named in the environment or with --device: the same refusal, and no file.
  for (const auto& [arguments, environment] :
       std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{}, {"AUDIOSAMPLE_SOURCE=" + missing}}, {{"--device", missing}, {}}}) {
    std::vector<std::string> words = {"record", "-o", out.string(), "-d", "0.3"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const ToolResult refused = runTool(words, environment);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("could not use the source asked for: source wav:"));
    EXPECT_THAT(refused.err, HasSubstr("--allow-fallback"));
    // Without this check a user could be left with a file that holds the tone in place of the
    // source that was asked for.
    EXPECT_FALSE(fs::exists(out));
  }
  const ToolResult allowed =
      runTool({"record", "-o", out.string(), "-d", "0.3", "--device", missing, "--allow-fallback"});
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  // Allowed, the fallback still has to be announced: the warning names the source that failed and
  // the one used instead.
  EXPECT_THAT(allowed.err, HasSubstr("warning: the sampler fell back: source wav:"));
  EXPECT_THAT(allowed.err, HasSubstr("using tone"));
  expectRecordingHeader(out, kBytesPerSecond * 3 / 10);
}

// As parec and arecord: no server and nothing named is no recording (nor
// playback) of something else; the tool says how to ask for the tone.
TEST(AudiohostTest, WithNothingNamedAndNoServerNothingIsRecordedOrPlayed) {
  // Under Wine the sampler reaches the suite's one server address whatever
  // PULSE_SERVER the tool is given: no other test's server may listen there.
  const pulse_test::NoServerReachable noServer;
  const fs::path folder = freshFolder("default-source");
  const fs::path out = folder / "default.wav";
  writeTone(folder / "tone.wav", 44'100, 2, 0.3, 440.0);
  const std::vector<std::string> nothingNamed = {
      "AUDIOSAMPLE_SOURCE=", "AUDIOSAMPLE_SINK=", "AUDIOENGINE_SOURCE=", "AUDIOENGINE_SINK=",
      "PULSE_SERVER=unix:/nonexistent/audiohost/native"};
  // The two record rows run the same command and look at the two ends of one message, because what
  // stands between the parentheses is not fixed here.
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* line;  // in stderr
  } cases[] = {
      {{"record", "-o", out.string(), "-d", "0.3"},
       1,
       "audiohost record: no sound server answers ("},
      {{"record", "-o", out.string(), "-d", "0.3"},
       1,
       ") and no source was named; --device tone records the sampler's tone\n"},
      {{"play", (folder / "tone.wav").string()},
       1,
       ") and no sink was named; --device none plays into nothing\n"},
      {{"devices"}, 0, "audiohost devices: no sound server answers; the audio engine lists"},
      {{"devices", "--sampler"},
       0,
       "no sound server answers; only the sampler's own sources and sinks are listed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front() + ": " + c.line);
    const ToolResult result = runTool(c.arguments, nothingNamed);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.line));
    // Only a failure must be a single line. The devices rows succeed with a notice on stderr and
    // are checked for that notice alone.
    if (c.status != 0) {
      EXPECT_TRUE(isOneLine(result.err)) << result.err;
    }
    // Checked after each row, so the refused recordings must not even leave an empty file behind.
    EXPECT_FALSE(fs::exists(out));
  }
  // Asked for, the tone is recorded.
  const ToolResult tone =
      runTool({"record", "-o", out.string(), "-d", "0.3", "--device", "tone", "-v"}, nothingNamed);
  // Same environment as the refused runs: naming the tone is the one thing that changed, so a
  // missing server alone is no reason to fail.
  ASSERT_EQ(tone.status, 0) << tone.err;
  EXPECT_THAT(tone.err, HasSubstr("the sampler uses source tone"));
  expectRecordingHeader(out, kBytesPerSecond * 3 / 10);
}

// The output is made only once the capture runs: a start that fails leaves
// the file that was there as it was.
TEST(AudiohostTest, AFailedStartLeavesTheFileThatWasThere) {
  const fs::path folder = freshFolder("failed-start");
  const fs::path out = folder / "earlier-take.wav";
  const std::string missing = "wav:" + (folder / "none.wav").string();
  // Three ways to fail: a source that cannot be used, a context the service refuses, and a device
  // that is not listed. Their exit statuses differ, hence the check for anything but 0 below.
  const std::vector<std::vector<std::string>> starts = {
      {"record", "-o", out.string(), "-d", "0.3", "--device", missing},
      {"record", "-o", out.string(), "-d", "0.3", "-t", "1", "-c", "3842"},
      {"chat", "record", "-o", out.string(), "-d", "0.3", "--device", "9"},
  };
  for (const auto& arguments : starts) {
    SCOPED_TRACE(arguments.back());
    // Written anew for each start, so damage done by one case cannot hide or cause a failure in
    // the next.
    std::ofstream(out, std::ios::binary) << "an earlier take";
    const ToolResult result = runTool(arguments);
    EXPECT_NE(result.status, 0) << result.err;
    // Compares the content, since a file that was opened and truncated would still exist.
    EXPECT_EQ(readFile(out), "an earlier take");
  }
}

// A file of another format under a .wav name is named for what it is.
TEST(AudiohostTest, AFileOfAnotherFormatIsNamedForWhatItIs) {
  const fs::path folder = freshFolder("other-formats");
  // Puts 64 bytes behind each signature, so that a file is judged by its first bytes and not
  // turned away for being too short.
  const std::string junk(64, '\x55');
  // Signatures with zero bytes are built with an explicit length, as a string made from a plain
  // literal ends at the first zero. The AIFF literal is split after \x40 because the A that
  // follows is a hex digit and would be read as part of the escape.
  const struct {
    const char* name;
    std::string start;
    const char* kind;
  } cases[] = {
      {"flac.wav", std::string("fLaC\0\0\0\x22", 8), "a FLAC file, not WAV"},
      {"id3.wav", std::string("ID3\x04\0\0\0\0\0\x10", 10), "an MP3 file, not WAV"},
      {"mpeg-frames.wav", "\xFF\xFB\x90\x64", "an MP3 file, not WAV"},
      {"ogg.wav", std::string("OggS\0\x02", 6), "an Ogg (Vorbis, Opus or FLAC) file, not WAV"},
      {"aiff.wav",
       std::string("FORM\0\0\0\x40"
                   "AIFFCOMM",
                   16),
       "an AIFF file, not WAV"},
      {"avi.wav",
       std::string("RIFF\x40\0\0\0"
                   "AVI LIST",
                   16),
       "a RIFF file of another kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder / c.name;
    std::ofstream(path, std::ios::binary) << c.start << junk;
    const ToolResult result = runTool({"play", path.string()});
    EXPECT_EQ(result.status, 1);
    // The full path comes first, then the kind, so the message is useful without knowing the
    // command line.
    EXPECT_THAT(result.err, HasSubstr(path.string() + ": " + c.kind));
    EXPECT_TRUE(isOneLine(result.err)) << result.err;
  }
}

TEST(AudiohostTest, NoSoundServerIsOneClearLine) {
  const pulse_test::NoServerReachable noServer;
  // A server address where none listens.
  const std::vector<std::string> environment = {"AUDIOSAMPLE_SOURCE=pulse",
                                                "AUDIOSAMPLE_SINK=pulse",
                                                "PULSE_SERVER=unix:/nonexistent/audiohost/native"};
  const fs::path out = freshFolder("no-server") / "no-server.wav";
  const ToolResult result = runTool({"record", "-o", out.string(), "-d", "0.3"}, environment);
  // Both kinds of sampler must end with status 1, but for different reasons, so the expected
  // message depends on the one that was built.
  if (samplerHasServerBackend()) {
    // A sampler with the sound-server backend would record its tone instead:
    // the source was named, so that is refused.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("could not use the source asked for: source pulse"));
  } else {
    // A sampler without it refuses the option; nothing is left running or half written.
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("the sampler logged 'exit reason=options'"));
    // (The sampler's own usage text comes first: it shares the tool's stderr.)
    const std::size_t lastLine = result.err.rfind('\n', result.err.size() - 2);
    // The search starts at size - 2 to pass over the final newline and finds the one before the
    // last line. If there is none, npos + 1 is 0 and the whole text is taken.
    EXPECT_THAT(result.err.substr(lastLine + 1),
                StartsWith("audiohost record: the service did not"));
    // An empty recording is still a complete WAV file: a valid header whose data size is 0.
    expectRecordingHeader(out, 0);
  }
}

// A WAV stream on stdout, read back by our own stream reader.
TEST(AudiohostTest, RecordWritesAWavStreamToStdout) {
  const auto folder = freshFolder("stream");
  const ToolResult streamed = runTool({"record", "-o", "-", "-d", "0.5", "-q"});
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  ASSERT_GE(streamed.rawOut.size(), 44u);
  // A pipe cannot be rewound to fill in the size afterwards, so the header carries 0xFFFFFFFF. The
  // explicit length of 8 limits the comparison to the tag and that size.
  EXPECT_EQ(streamed.rawOut.compare(0, 8, std::string("RIFF\xff\xff\xff\xff", 8)), 0);
  {
    // Opened for writing and reading at once: the bytes are written, then rewind() goes back to
    // the start, which C streams also require between a write and a read.
    std::FILE* file = std::fopen((folder / "stream.wav").string().c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    std::fwrite(streamed.rawOut.data(), 1, streamed.rawOut.size(), file);
    std::rewind(file);
    const audiohost::PcmAudio audio = audiohost::readWavStream(file);
    std::fclose(file);
    EXPECT_EQ(audio.rate, 44'100u);
    // Half a second is 88,200 bytes. The size in the header says nothing useful, so the reader has
    // to find the end from the stream itself.
    EXPECT_EQ(audio.samples.size() * 2, 176'400u / 2);
  }
}

// A 44,100 Hz stereo 32-bit float WAV file of a 1 kHz sine at half scale.
void writeFloatTone(const fs::path& path, double seconds) {
  const auto frames = static_cast<std::uint32_t>(seconds * 44'100);
  // The four dots hold the place of the RIFF size, which is known only when the samples are in and
  // is written over them at the end.
  std::string bytes = "RIFF....WAVEfmt ";
  // Appends the lowest `width` bytes of the value, low byte first: put(2, 2) adds 02 00,
  // put(44'100, 4) adds 44 AC 00 00 in hex.
  const auto put = [&bytes](std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  // Length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes. Adding a field
  // means changing this number.
  put(16, 4);
  put(3, 2);  // IEEE float
  put(2, 2);
  put(44'100, 4);
  // Bytes per second: a frame is two channels of 4 bytes, so 8. The same 8 is the frame size in
  // the next field and the factor in the data size.
  put(44'100 * 8, 4);
  put(8, 2);
  put(32, 2);
  bytes += "data";
  // For 0.5 s this is 22,050 frames, or 176,400 bytes.
  put(frames * 8, 4);
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    const float value =
        static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1'000.0 * frame / 44'100));
    std::uint32_t word = 0;
    // Copies the float's bits into an integer so that put() can write them in little-endian order
    // on any machine; reading the float through an integer pointer would be undefined.
    std::memcpy(&word, &value, sizeof word);
    put(word, 4);
    put(word, 4);
  }
  // As in any RIFF file, the tag and the size field itself are not counted.
  const auto riff = static_cast<std::uint32_t>(bytes.size() - 8);
  for (std::size_t i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
  std::ofstream(path, std::ios::binary) << bytes;
}

// Inputs that once slipped through: each now ends with its own line and
// status (and a float file is heard, not silent).
TEST(AudiohostTest, BadInputsGetTheirOwnLineAndStatus) {
  const fs::path folder = freshFolder("bad-inputs");
  writeFloatTone(folder / "float.wav", 0.5);
  // The tone of 10 Hz stays below half the rate of 100 Hz, so the file is a proper one and its
  // rate is the reason for the refusal.
  writeTone(folder / "100hz.wav", 100, 1, 2.0, 10.0);
  writeTone(folder / "short.wav", 44'100, 2, 0.5, 1'000.0);
  writeTone(folder / "40-channels.wav", 44'100, 40, 0.5, 1'000.0);
  // The rows that play share this folder but use contexts 11 to 14, and the sink writes one
  // sound_<context>.wav for each, so they do not overwrite one another.
  const std::string sink = "AUDIOSAMPLE_SINK=wav:" + (folder / "sink").string();
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    int status;
    std::string line;  // in stderr
  } cases[] = {
      {"a float file plays at its level",
       {"play", (folder / "float.wav").string(), "-c", "11"},
       {sink},
       0,
       "played 0.50 of 0.50 s"},
      {"a rate below what converts is refused",
       {"play", (folder / "100hz.wav").string()},
       {},
       1,
       "unsupported sample rate 100 Hz (audiohost converts 1000 to 768000 Hz)"},
      {"so in chat feed",
       {"chat", "feed", (folder / "100hz.wav").string(), "-o", (folder / "fed.wav").string()},
       {},
       1,
       "unsupported sample rate 100 Hz"},
      {"an absurd buffer figure paces by the clock",
       {"play", (folder / "short.wav").string(), "-c", "12"},
       {sink, "AUDIOSAMPLE_FAULTS=playing-buffer-ms=2147483647"},
       0,
       "the sampler reports 2147483647 ms queued, which cannot be; pacing by the clock"},
      {"forty channels play by their first two",
       {"play", (folder / "40-channels.wav").string(), "-c", "14"},
       {sink},
       0,
       "played 0.50 of 0.50 s of " + (folder / "40-channels.wav").string() +
           " (44100 Hz, 40 channels)"},
      {"so does a negative one",
       {"play", (folder / "short.wav").string(), "-c", "13"},
       {sink, "AUDIOSAMPLE_FAULTS=playing-buffer-ms=-5"},
       0,
       "the sampler reports -5 ms queued"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const ToolResult result = runTool(c.arguments, c.environment);
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.line)) << c.name;
    // A tool that believed the reported 2,147,483,647 ms would wait for nearly 25 days. Half a
    // second of audio has to be through well within 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.name;
  }
  const audiohost::PcmAudio played =
      audiohost::readWavFileBuiltin(folder / "sink" / "sound_11.wav");
  // Played out in real time: the last milliseconds may still be on their
  // way into the sink when the tool has ended the context.
  ASSERT_GE(played.samples.size(), 40'000u);
  // The input peaks at 0.5, so -6 dBFS shows that the floats were converted and scaled correctly,
  // and were not read as integers or dropped.
  EXPECT_NEAR(audiohost::measureLevels(std::span(played.samples).subspan(0, 40'000)).peakDbfs, -6.0,
              0.5);
  // Paced by the clock, the whole file went, not all of it at once nor none.
  const audiohost::PcmAudio paced = audiohost::readWavFileBuiltin(folder / "sink" / "sound_12.wav");
  // The 0.5 s file is 88,200 bytes; the tolerance of 17,640 is a tenth of a second either way.
  EXPECT_NEAR(static_cast<double>(paced.samples.size() * 2), kBytesPerSecond / 2.0,
              kBytesPerSecond * 0.1);
}

TEST(AudiohostTest, MonitorShowsTheSamplerAndItsContexts) {
  const ToolResult result = runTool({"monitor", "-c", "3", "-c", "4", "-d", "3.5"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Group 1 is the sampler's number, groups 2 and 3 the block rates of the two contexts. Gaps,
  // repeats and lost may take any value, as a busy machine can cause them, but a relaunch or a
  // possibly lost block fails the match.
  const std::regex line(
      "[0-9:]{8} sampler=([0-9]+) relaunches=0 rtt-ms=[0-9.]+"
      " \\| context=3 wanted=yes running=yes blocks/s=([0-9]+) relaunches=0 gaps=[0-9]+ "
      "repeats=[0-9]+ lost=[0-9]+ possibly-lost=0 peak=-6.0 rms=-9.0"
      " \\| context=4 wanted=yes running=yes blocks/s=([0-9]+) relaunches=0 gaps=[0-9]+ "
      "repeats=[0-9]+ lost=[0-9]+ possibly-lost=0 peak=-6.0 rms=-9.0");
  std::istringstream lines(result.out);
  std::vector<std::string> texts;
  for (std::string text; std::getline(lines, text);) texts.push_back(text);
  // One line a second for 3.5 s makes three; the half second keeps the end clear of the moment a
  // line is due.
  ASSERT_EQ(texts.size(), 3u) << result.out;
  std::smatch match;
  // The last line is the one matched, when both contexts have had time to start. Earlier lines may
  // still show them coming up.
  ASSERT_TRUE(std::regex_match(texts.back(), match, line)) << texts.back();
  EXPECT_GT(std::stoul(match[1]), 0u);
  // The rate is counted over a short time, so 70 to 130 blocks a second are accepted.
  EXPECT_NEAR(std::stod(match[2]), 100.0, 30.0);  // a block each 10 ms
  EXPECT_NEAR(std::stod(match[3]), 100.0, 30.0);
}

}  // namespace
}  // namespace audiohost_test
